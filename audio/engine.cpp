#include "audio/engine.h"

#include "audio/engine_impl.h"

namespace spinvert::audio {

namespace {

// libmpg123's I/O through the InputReader: it reads front to back only, so
// a seek that would move is refused and the stream counts as unseekable
// (libmpg123 then never looks at the end of the file). Its seek buffer
// (MPG123_SEEKBUFFER) keeps what it has read of the current frame and the
// next header, so it still looks ahead and back within that.
mpg123_ssize_t ReadInput(void* handle, void* buffer, std::size_t count) {
  return static_cast<mpg123_ssize_t>(static_cast<InputReader*>(handle)->Read(
      std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), count)));
}

off_t SeekInput(void* handle, off_t offset, int whence) {
  const std::int64_t here = static_cast<InputReader*>(handle)->position();
  if ((whence == SEEK_CUR && offset == 0) || (whence == SEEK_SET && offset == here)) {
    return static_cast<off_t>(here);
  }
  errno = ESPIPE;
  return -1;
}

}  // namespace

// --- caller side -----------------------------------------------------------

void AudioEngine::Impl::Start() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (worker_.joinable()) return;
  std::promise<std::string> started;
  std::future<std::string> result = started.get_future();
  // The worker takes no signals: Ctrl-C and the like go to the program's
  // own threads and never interrupt a read or write of the worker.
  try {
    platform::WithSignalsBlocked(
        [this, &started] { worker_ = std::thread([this, &started] { Run(started); }); });
  } catch (const std::system_error& error) {
    throw EngineError(messages::CannotStart(error.what()));
  }
  std::string error = result.get();
  if (!error.empty()) {
    worker_.join();
    throw EngineError(error);
  }
}

void AudioEngine::Impl::Post(Command command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (command.kind) {
      case CommandKind::kPause:
      case CommandKind::kPlay:
      case CommandKind::kSetRange:
      case CommandKind::kSetCores:
        break;
      default:  // each of the others ends the song that is playing
        abort_.store(true, std::memory_order_release);
    }
    queue_.push_back(std::move(command));
    pending_.store(true, std::memory_order_release);
  }
  wake_.notify_one();
}

// --- worker side -------------------------------------------------------------

std::string AudioEngine::Impl::OpenHandles() {
  static const int init_result = mpg123_init();
  if (init_result != MPG123_OK) return messages::CannotStart(mpg123_plain_strerror(init_result));

  static constexpr std::pair<int, std::string_view> kNeeded[] = {
      {MPG123_FEATURE_DECODE_LAYER1, "Layer I Decoding"},
      {MPG123_FEATURE_DECODE_LAYER2, "Layer II Decoding"},
      {MPG123_FEATURE_DECODE_LAYER3, "Layer III Decoding"},
      {MPG123_FEATURE_OUTPUT_16BIT, "16-bit Output"},
  };
  for (const auto& [feature, name] : kNeeded) {
    if (mpg123_feature2(feature) == 0) return messages::CannotFindFeature(name);
  }

  int error = MPG123_OK;
  decoder_ = mpg123_new(nullptr, &error);
  if (decoder_ == nullptr) return messages::CannotStart(mpg123_plain_strerror(error));
  // Gapless: the encoder delay and padding of a LAME/Xing header are cut,
  // so a WAV file holds exactly the source's samples. Damaged stretches of
  // any length are skipped by resyncing to the next frame. The engine's
  // warnings tell of damage; libmpg123 prints nothing. The seek buffer lets
  // libmpg123 check a first header against the next one a frame further on
  // (so junk before a song yields no chance frames and the information
  // frame is still seen as the first) and measure free-format frames, as
  // it does on a seekable file.
  mpg123_param2(decoder_, MPG123_ADD_FLAGS,
                MPG123_GAPLESS | MPG123_QUIET | MPG123_NO_PEEK_END | MPG123_SEEKBUFFER, 0.0);
  mpg123_param2(decoder_, MPG123_VERBOSE, 0, 0.0);
  mpg123_param2(decoder_, MPG123_RESYNC_LIMIT, kResyncLimit, 0.0);
  mpg123_replace_reader_handle(decoder_, &ReadInput, &SeekInput, nullptr);

  device_ = out123_new();
  if (device_ == nullptr) return messages::CannotStart("libout123 cannot create an output");
  out123_param2(device_, OUT123_FLAGS, OUT123_QUIET, 0.0, nullptr);
  device_sink_ = std::make_unique<DeviceSink>(device_);
  return {};
}

void AudioEngine::Impl::CloseHandles() {
  wav_.reset();
  device_sink_.reset();
  if (device_ != nullptr) out123_del(device_);
  if (decoder_ != nullptr) mpg123_delete(decoder_);
  device_ = nullptr;
  decoder_ = nullptr;
}

void AudioEngine::Impl::Run(std::promise<std::string>& started) {
  std::string error = OpenHandles();
  if (!error.empty()) {
    CloseHandles();
    started.set_value(error);
    return;
  }
  started.set_value({});

  while (!quit_) {
    if (mode_ == Mode::kPlaying) {
      // Commands are taken between frames, so Stop and Pause act within one
      // frame's time.
      if (pending_.load(std::memory_order_acquire)) {
        Drain();
      } else {
        DecodeFrame();
      }
    } else {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
      }
      Drain();
    }
  }
  CloseHandles();
}

void AudioEngine::Impl::Drain() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::move(queue_.begin(), queue_.end(), std::back_inserter(taken_));
    queue_.clear();
    pending_.store(false, std::memory_order_relaxed);
    abort_.store(false, std::memory_order_relaxed);
  }
  // The commands taken stay in taken_ until carried out, so a failure on
  // the way sees a Stop that follows it.
  while (!taken_.empty() && !quit_) {
    const Command command = std::move(taken_.front());
    taken_.pop_front();
    Execute(command);
  }
  taken_.clear();
}

bool AudioEngine::Impl::StopQueued() {
  const auto is_stop = [](const Command& command) {
    return command.kind == CommandKind::kStop || command.kind == CommandKind::kQuit;
  };
  if (std::any_of(taken_.begin(), taken_.end(), is_stop)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(queue_.begin(), queue_.end(), is_stop);
}

bool AudioEngine::Impl::AbortRequested() {
  return abort_.load(std::memory_order_acquire) || StopQueued();
}

void AudioEngine::Impl::Execute(const Command& command) {
  switch (command.kind) {
    case CommandKind::kInputOpen:
      StopPlayback(true);
      input_name_ = command.text;
      break;
    case CommandKind::kInputClose:
      StopPlayback(true);
      input_name_.clear();
      break;
    case CommandKind::kOutputOpen: {
      StopPlayback(true);
      wav_.reset();  // an unfinished file goes
      output_spec_ = command.text;
      const bool cd = output_spec_.rfind(kWavCdPrefix, 0) == 0;
      if (cd || output_spec_.rfind(kWavPrefix, 0) == 0) {
        wav_ = std::make_unique<WavSink>(
            output_spec_.substr(cd ? kWavCdPrefix.size() : kWavPrefix.size()),
            cd ? WavSink::Format::kCdAudio : WavSink::Format::kAsDecoded, command.folder);
        if (!command.tags_of.empty()) {
          // Read beside the decode; taken when the file is put in place.
          wav_->SetTagsOf(command.tags_of);
        } else {
          wav_->SetTags(command.tags ? *command.tags : WavTags{});
        }
      }
      break;
    }
    case CommandKind::kOutputClose:
      StopPlayback(true);
      CloseOutput();
      break;
    case CommandKind::kPlay:
      if (mode_ == Mode::kPaused) {
        if (sink_ != nullptr) sink_->Resume();
        mode_ = Mode::kPlaying;
        NotifyState(kStatePlaying);
      } else if (mode_ == Mode::kIdle) {
        StartInput();
      }
      break;
    case CommandKind::kPause:
      if (mode_ == Mode::kPlaying) {
        if (sink_ != nullptr) sink_->Pause();
        mode_ = Mode::kPaused;
        NotifyState(kStatePaused);
      }
      break;
    case CommandKind::kStop:
      // A decoded song whose tags are still being read is not put in
      // place: a Stop does not wait for them.
      if (wav_ != nullptr && wav_->WaitsForTags() && !WavTagsReady(std::chrono::milliseconds(0))) {
        wav_->Abandon();
      }
      StopPlayback(false);
      NotifyState(kStateStopped);
      break;
    case CommandKind::kSetRange:
      range_ = std::max(1u, command.value);
      break;
    case CommandKind::kSetCores:
      split_parts_ = std::max(1u, command.value);
      break;
    case CommandKind::kQuit:
      StopPlayback(false);
      wav_.reset();
      device_sink_.reset();  // closes the device
      quit_ = true;
      break;
  }
}

// --- the public face ---------------------------------------------------------

AudioEngine::AudioEngine(EngineListener* listener, std::chrono::milliseconds notify_interval)
    : impl_(std::make_unique<Impl>(listener, notify_interval)) {}

AudioEngine::~AudioEngine() = default;

void AudioEngine::Init() {
  impl_->Start();
}

void AudioEngine::InputOpen(const std::string& path) {
  impl_->Start();
  impl_->Post({CommandKind::kInputOpen, path});
}

void AudioEngine::SetInputName(const std::string& path) {
  InputOpen(path);
}

void AudioEngine::InputClose() {
  impl_->Start();
  impl_->Post({CommandKind::kInputClose, {}});
}

void AudioEngine::OutputOpen(const std::string& target) {
  impl_->Start();
  impl_->Post({CommandKind::kOutputOpen, target});
}

void AudioEngine::OutputOpen(const std::string& target, WavTags tags,
                             std::shared_ptr<const platform::Folder> folder) {
  impl_->Start();
  impl_->Post({CommandKind::kOutputOpen, target, 0,
               std::make_shared<const WavTags>(std::move(tags)), std::move(folder)});
}

void AudioEngine::OutputOpenWithSongTags(const std::string& target, const std::string& tags_of,
                                         std::shared_ptr<const platform::Folder> folder) {
  impl_->Start();
  Command command{CommandKind::kOutputOpen, target, 0, nullptr, std::move(folder)};
  command.tags_of = tags_of;
  impl_->Post(std::move(command));
}

void AudioEngine::OutputClose() {
  impl_->Start();
  impl_->Post({CommandKind::kOutputClose, {}});
}

void AudioEngine::Play() {
  impl_->Start();
  impl_->Post({CommandKind::kPlay, {}});
}

void AudioEngine::Pause() {
  impl_->Start();
  impl_->Post({CommandKind::kPause, {}});
}

void AudioEngine::Stop() {
  impl_->Start();
  impl_->Post({CommandKind::kStop, {}});
}

void AudioEngine::SetInputPositionRange(unsigned range) {
  impl_->Start();
  impl_->Post({CommandKind::kSetRange, {}, range});
}

void AudioEngine::SetCores(unsigned cores) {
  impl_->Start();
  impl_->Post({CommandKind::kSetCores, {}, cores});
}

void KeepDecoderTextsOffStderr() {
  // libmpg123 1.31's Layer II decoder prints this with a plain fprintf.
  platform::DropStandardErrorTexts({"Truncating stereo boundary to sideband limit.\n"});
}

}  // namespace spinvert::audio
