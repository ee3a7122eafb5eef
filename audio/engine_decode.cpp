// The engine's worker on one song: the input opened and handed to
// libmpg123, each decoded frame judged (StreamConfirmer) and sent to the
// sink, the lead-in, the progress and the song's end.
#include "audio/engine_impl.h"

namespace spinvert::audio {

void AudioEngine::Impl::AllowFormats(long rate, int channels) {
  mpg123_format_none(decoder_);
  if (rate == 0) {
    // Any rate of the stream, as 16-bit signed samples in its own channels.
    mpg123_format2(decoder_, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  } else {
    mpg123_format(decoder_, rate, channels, MPG123_ENC_SIGNED_16);
  }
}

// Opens the input without waiting (a FIFO must not block the worker) and
// accepts regular files only; false after a failure was reported.
bool AudioEngine::Impl::OpenInput(platform::DescriptorFacts& facts) {
  const std::string& path = input_name_;
  input_fd_ = platform::OpenReadDescriptor(path);
  if (input_fd_ < 0) {
    Fail(messages::CannotOpenInput(path, platform::SystemErrorText(errno)));
    return false;
  }
  const std::optional<platform::DescriptorFacts> described =
      platform::DescribeDescriptor(input_fd_);
  if (!described) {
    Fail(messages::CannotOpenInput(path, platform::SystemErrorText(errno)));
    return false;
  }
  facts = *described;
  if (facts.folder) {
    Fail(messages::CannotOpenInput(path, platform::SystemErrorText(EISDIR)));
    return false;
  }
  if (!facts.regular) {
    Fail(messages::CannotOpenInput(path, messages::NotARegularFile(facts.kind)));
    return false;
  }
  return true;
}

void AudioEngine::Impl::StartInput() {
  if (input_name_.empty()) {
    Fail(messages::CannotOpenInput("", "no input was given"));
    return;
  }
  const std::string& path = input_name_;
  platform::DescriptorFacts input{};
  if (!OpenInput(input)) return;
  if (!output_spec_.empty() && wav_ == nullptr) {
    Fail(messages::UnsupportedOutput(output_spec_));
    return;
  }
  sink_ = wav_ != nullptr ? static_cast<AudioSink*>(wav_.get()) : device_sink_.get();

  // The tags around the song are measured, never decoded.
  const int fd = input_fd_;
  region_ = FindSongRegion(input.size,
                           [fd](std::int64_t offset, std::span<std::uint8_t> out) -> std::int64_t {
                             return platform::ReadDescriptorAt(fd, offset, out.data(), out.size());
                           });
  reader_ = std::make_unique<InputReader>(input_fd_, region_, [this] { return AbortRequested(); });

  // A WAV file that already holds audio keeps its format: the decoder
  // converts later inputs to it.
  const std::optional<std::pair<long, int>> fixed = sink_->FixedFormat();
  if (fixed.has_value()) {
    AllowFormats(fixed->first, fixed->second == 1 ? MPG123_MONO : MPG123_STEREO);
  } else {
    AllowFormats(0, 0);
  }
  if (mpg123_open_handle(decoder_, reader_.get()) != MPG123_OK) {
    if (AbortRequested()) return ReleaseSong();
    Fail(messages::CannotDecode(path, mpg123_strerror(decoder_)));
    return;
  }
  free_size_ = 0;
  // The seek buffer makes libmpg123 take the length as 0, for which
  // mpg123_length answers the samples decoded so far: the length stays
  // unknown unless a Xing/LAME header gives it.
  mpg123_set_filesize(decoder_, -1);
  samples_ = 0;
  confirmer_.reset();
  any_frame_ = false;
  held_audio_.clear();
  first_audio_.clear();
  waiting_audio_.clear();
  output_ready_ = false;

  // Frames are decoded in their own format until a run of them confirms
  // the stream; its format is the song's. Before that, nothing is reported.
  bool ended = false;
  while (confirmer_ == std::nullopt || !confirmer_->confirmed()) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(decoder_, &frame, &audio, &bytes);
    if (result == MPG123_NEW_FORMAT) continue;
    // libmpg123 fails a read that ends inside a frame: the file ends there.
    if (result == MPG123_DONE || (result != MPG123_OK && reader_->at_end())) {
      if (!EndStream(false)) return;
      ended = true;
      break;
    }
    if (result != MPG123_OK) {
      if (AbortRequested()) return ReleaseSong();
      Fail(messages::NotMpegAudio(path));
      return;
    }
    last_number_ = frame;
    if (!TakeFrame(audio, bytes)) return;
  }
  const FrameKind kind = *confirmer_->kind();
  long rate = kind.rate;
  int channels = kind.mono ? 1 : 2;
  if (fixed.has_value()) std::tie(rate, channels) = *fixed;
  // Keep this format to the end: a stream that changes rate or channel
  // count part-way is converted, never restarted.
  AllowFormats(rate, channels == 1 ? MPG123_MONO : MPG123_STEREO);
  rate_ = rate;
  channels_ = channels;

  mpg123_frameinfo2 info{};
  mpg123_info2(decoder_, &info);
  native_rate_ = info.rate;
  long encoder_delay = -1;
  mpg123_getstate2(decoder_, MPG123_ENC_DELAY, &encoder_delay, nullptr);
  // A Xing header's frame count gives the length; only a LAME header
  // states it exactly.
  total_samples_ = std::max<off_t>(0, mpg123_length(decoder_));
  expected_samples_ = encoder_delay >= 0 && total_samples_ > 0 ? total_samples_ : -1;

  if (platform::Status begun = sink_->Begin(rate, channels); !begun.ok()) {
    Fail(begun.text());
    return;
  }

  ++input_serial_;
  mode_ = Mode::kPlaying;
  NotifyState(kStatePlaying);
  if (listener_ != nullptr) listener_->OnNotifyInputPositionRange(static_cast<int>(range_));
  throttle_.Restart(range_, rate_);
  Progress(0, true);
  output_ready_ = true;
  std::vector<unsigned char> waiting;
  waiting.swap(waiting_audio_);
  if (!Emit(waiting.data(), waiting.size())) return;
  if (ended) return FinishInput();
  MaybeSplit(fixed.has_value());
}

void AudioEngine::Impl::DecodeFrame() {
  if (split_joining_) return JoinSplit();
  off_t frame = 0;
  unsigned char* audio = nullptr;
  std::size_t bytes = 0;
  const int result = mpg123_decode_frame(decoder_, &frame, &audio, &bytes);
  if (result == MPG123_NEW_FORMAT) return;  // the allowed format is fixed
  // libmpg123 fails a read that ends inside a frame: the file ends there.
  if (result == MPG123_DONE || (result != MPG123_OK && reader_->at_end())) {
    if (EndStream(false)) FinishInput();
    return;
  }
  if (result != MPG123_OK) {
    // A read given up for a Stop (or the like) that is waiting: carry it out.
    if (AbortRequested()) {
      Drain();
      if (mode_ == Mode::kPlaying) ReleaseSong();
      return;
    }
    // Garbage past the resync limit after a real stream ends the song there.
    if (mpg123_errcode(decoder_) == MPG123_RESYNC_FAIL) {
      if (EndStream(true)) FinishInput();
      return;
    }
    Fail(messages::CannotDecode(input_name_, mpg123_strerror(decoder_)));
    return;
  }
  const FrameFacts before = last_frame_;
  const std::int64_t before_number = last_number_;
  last_number_ = frame;
  if (!TakeFrame(audio, bytes)) return;
  if (split_ != nullptr) {
    if (SplitAfterFrame(before, before_number) || SplitProgress()) return;
  }

  // By samples against the length libmpg123 knows, else by the bytes read;
  // the end of the range is reported once the song has ended.
  const std::int64_t last = static_cast<std::int64_t>(range_) - 1;
  const std::int64_t offset =
      total_samples_ > 0
          ? std::min<std::int64_t>(last, samples_ * range_ / total_samples_)
          : std::min<std::int64_t>(
                last, static_cast<std::int64_t>(
                          reader_->ProgressAt(last_frame_.pos + last_frame_.size) * range_));
  Progress(static_cast<unsigned>(offset), false);
}

FrameFacts AudioEngine::Impl::DecodedFrame() {
  mpg123_frameinfo2 info{};
  mpg123_info2(decoder_, &info);
  FrameFacts facts;
  facts.pos = mpg123_framepos(decoder_);
  facts.size = info.framesize;
  // libmpg123 numbers versions from 0 (MPEG-1), layers from 1.
  facts.kind = FrameKind{info.version + 1, info.layer, info.rate, info.mode == MPG123_M_MONO};
  return facts;
}

LeadIn AudioEngine::Impl::LeadInBefore(const FrameFacts& first) {
  // libmpg123 reads an information frame (Xing, Info) and, for gapless
  // decoding, frames wholly inside the encoder delay without returning
  // them: whole frames of the song's kind up to the first one returned,
  // after leading zeros, junk or the rest of a cut frame.
  const std::int64_t from = std::max(reader_->leading_zeros(), first.pos - kLeadInLook);
  if (first.pos <= from) return {first.pos, first.pos};
  const std::vector<std::uint8_t> bytes =
      reader_->ReadBack(from, static_cast<std::size_t>(first.pos - from));
  return {from + static_cast<std::int64_t>(LeadInStart(bytes, first.kind, free_size_)), first.pos};
}

bool AudioEngine::Impl::TakeFrame(const unsigned char* audio, std::size_t bytes) {
  const FrameFacts facts = DecodedFrame();
  if (!confirmer_.has_value()) {
    // A free-format stream's frames are measured by its first one.
    const std::vector<std::uint8_t> header = reader_->ReadBack(facts.pos, 4);
    if (header.size() == 4) free_size_ = FreeFormatSize(std::span(header).first<4>(), facts.size);
    confirmer_.emplace(reader_->leading_zeros(), LeadInBefore(facts));
  }
  last_frame_ = facts;
  any_frame_ = true;
  return Apply(confirmer_->Frame(facts), audio, bytes);
}

bool AudioEngine::Impl::Apply(const StreamConfirmer::Step& step, const unsigned char* audio,
                              std::size_t bytes) {
  if (step.fail) {
    Fail(messages::NotMpegAudio(input_name_));
    return false;
  }
  if (step.drop_held) held_audio_.clear();
  if (step.held_to_first) {
    first_audio_.swap(held_audio_);
    held_audio_.clear();
  }
  if (step.hold) held_audio_.insert(held_audio_.end(), audio, audio + bytes);
  if (step.drop_first) first_audio_.clear();
  if (step.emit_first) {
    std::vector<unsigned char> first;
    first.swap(first_audio_);
    if (!Emit(first.data(), first.size())) return false;
  }
  if (step.emit_held) {
    std::vector<unsigned char> held;
    held.swap(held_audio_);
    if (!Emit(held.data(), held.size())) return false;
  }
  if (step.emit) return Emit(audio, bytes);
  return true;
}

bool AudioEngine::Impl::EndStream(bool resync_failed) {
  if (!confirmer_.has_value()) {
    Fail(messages::NotMpegAudio(input_name_));
    return false;
  }
  StreamConfirmer::EndFacts end;
  end.end = reader_->expected_size();
  // A last frame cut by the end of the file: a header of the song's kind
  // whose frame is longer than what is left.
  const std::int64_t last_end = last_frame_.pos + last_frame_.size;
  const std::int64_t left = end.end - last_end;
  if (!resync_failed && any_frame_ && left >= 4 && left < kCutFrameLook) {
    const std::vector<std::uint8_t> bytes = reader_->ReadBack(last_end, 4);
    if (bytes.size() == 4) {
      const std::optional<FrameFacts> header =
          ParseFrameHeader(std::span(bytes).first<4>(), free_size_);
      const std::optional<FrameKind> kind =
          confirmer_->confirmed() ? confirmer_->kind() : std::optional(last_frame_.kind);
      end.cut_frame = header.has_value() && header->kind == kind && header->size > left;
    }
  }
  return Apply(confirmer_->End(end), nullptr, 0);
}

bool AudioEngine::Impl::Emit(const unsigned char* audio, std::size_t bytes) {
  if (bytes == 0) return true;
  if (!output_ready_) {
    waiting_audio_.insert(waiting_audio_.end(), audio, audio + bytes);
    return true;
  }
  if (split_ != nullptr) SplitBeforeEmit(bytes);
  platform::Status written = sink_->Write(
      std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(audio), bytes / 2));
  if (!written.ok()) {
    Fail(written.text());
    return false;
  }
  samples_ += static_cast<std::int64_t>(bytes / (2 * static_cast<unsigned>(channels_)));
  return true;
}

void AudioEngine::Impl::Progress(unsigned offset, bool force) {
  const ProgressThrottle::Report report = throttle_.Update(offset, samples_, Clock::now(), force);
  if (listener_ == nullptr) return;
  if (report.position.has_value()) listener_->OnNotifyInputPosition(*report.position, range_);
  if (report.time.has_value()) {
    listener_->OnNotifyInputTimecode(report.time->hours, report.time->minutes, report.time->seconds,
                                     report.time->fractions);
  }
}

void AudioEngine::Impl::FinishInput() {
  // A Stop queued while the last frame was decoded wins: no state 3. Other
  // commands may pause, or stop this input and start another.
  if (pending_.load(std::memory_order_acquire)) {
    const std::uint64_t input = input_serial_;
    Drain();
    if (mode_ != Mode::kPlaying || input_serial_ != input) return;
  }
  if (platform::Status ended = sink_->End(); !ended.ok()) {
    Fail(ended.text());
    return;
  }
  Progress(range_, true);
  ReportWarnings();
  CloseInput();
  mode_ = Mode::kIdle;
  if (!StopQueued()) NotifyState(kStateInputEnded);
  NotifyState(kStateStopped);
}

void AudioEngine::Impl::ReportWarnings() {
  if (reader_->zero_places() > 0) {
    NotifyWarning(
        messages::ZerosSkipped(input_name_, reader_->zero_bytes(), reader_->zero_places()));
  }
  const bool damaged = confirmer_->damaged_places() > 0;
  if (damaged) {
    NotifyWarning(messages::DamagedDataSkipped(input_name_, confirmer_->damaged_bytes(),
                                               confirmer_->damaged_places()));
  }
  const bool short_of_header =
      expected_samples_ > 0 && rate_ == native_rate_ && samples_ < expected_samples_;
  if (confirmer_->cut_short() || (short_of_header && !damaged)) {
    NotifyWarning(short_of_header ? messages::EndsEarly(input_name_, samples_, expected_samples_)
                                  : messages::CutShort(input_name_, samples_));
  }
}

void AudioEngine::Impl::Fail(const std::string& message) {
  NotifyError(message);
  ReleaseSong();
  if (!StopQueued()) NotifyState(kStateInputEnded);
  NotifyState(kStateStopped);
}

void AudioEngine::Impl::StopPlayback(bool notify) {
  if (mode_ == Mode::kIdle) return;
  ReleaseSong();
  if (notify) NotifyState(kStateStopped);
}

void AudioEngine::Impl::ReleaseSong() {
  // The song was not decoded to its end: the device drops what it holds
  // and a partial file goes (once parts writing into it have stopped).
  CancelSplit();
  if (device_sink_ != nullptr) device_sink_->Abandon();
  if (wav_ != nullptr) wav_->Abandon();
  CloseInput();
  mode_ = Mode::kIdle;
}

void AudioEngine::Impl::CloseInput() {
  CancelSplit();
  if (decoder_ != nullptr) mpg123_close(decoder_);
  reader_.reset();
  platform::CloseDescriptor(input_fd_);
  input_fd_ = -1;
}

bool AudioEngine::Impl::WavTagsReady(std::chrono::milliseconds wait) {
  std::vector<std::string> notices;
  if (!wav_->TagsReady(wait, notices)) return false;
  if (listener_ != nullptr) {
    for (const std::string& notice : notices) listener_->OnNotifyNotice(notice);
  }
  return true;
}

void AudioEngine::Impl::CloseOutput() {
  CancelSplit();  // parts may write into the file until then
  // A complete file waits for its song's tags; a Stop given meanwhile
  // leaves it (and them) unfinished.
  while (wav_ != nullptr && wav_->WaitsForTags() && !WavTagsReady(std::chrono::milliseconds(20))) {
    if (AbortRequested()) {
      wav_->Abandon();
      break;
    }
  }
  if (wav_ != nullptr) {
    std::string written;
    WavFacts facts;
    if (platform::Status committed = wav_->Commit(written, facts); !committed.ok()) {
      NotifyError(committed.text());
    } else if (!written.empty() && listener_ != nullptr) {
      listener_->OnNotifyOutputDone(written, facts);
    }
  }
  wav_.reset();
  output_spec_.clear();
}

}  // namespace spinvert::audio
