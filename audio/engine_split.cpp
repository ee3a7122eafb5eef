// A song split across cores: the parts' threads (SongSplit) and the
// worker's side, which plans the parts once the stream is confirmed and
// joins them when it reaches the first (AudioEngine::Impl::...Split...).
#include "audio/engine_split.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "audio/engine_impl.h"

namespace spinvert::audio {

namespace {

std::atomic<unsigned> forced_parts{0};
std::atomic<std::uint64_t> joined_songs{0};
std::atomic<std::uint64_t> joined_in_place{0};

// Parts shorter than this are not worth a thread (about 10 s of audio);
// forced splits for tests go down to a few frames.
constexpr std::size_t kMinPartFrames = 400;
constexpr std::size_t kMinForcedPartFrames = 8;
// The worker joins the parts only after this many frames back to back
// before the first of them: damage or a resync near a split keeps the song
// in one piece.
constexpr int kCleanFramesBeforeSplit = 8;
// Bytes fed past a part's end, so the decoder sees the next header.
constexpr std::int64_t kFeedPast = 4096;
constexpr std::int64_t kFeedPiece = 64 * 1024;
constexpr std::int64_t kWalkBlock = 256 * 1024;
// Frames the worker emits from the parts between looks at its commands.
constexpr std::size_t kJoinSlice = 256;
// A part writing into the file gathers about this many bytes per write.
constexpr std::size_t kPlaceBlock = 1 << 20;

std::mutex done_mutex;
std::condition_variable done_changed;

// Samples in each frame of `kind` (ISO/IEC 11172-3, 13818-3).
std::size_t FrameSamples(const FrameKind& kind) {
  return kind.layer == 1 ? 384 : (kind.layer == 3 && kind.version != 1 ? 576 : 1152);
}

// Writes all `size` bytes at `offset`; false when the system refused.
bool WriteAllAt(int fd, std::uint64_t offset, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const std::int64_t put =
        platform::WriteDescriptorAt(fd, static_cast<std::int64_t>(offset), bytes, size);
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

}  // namespace

void ForceSongSplitForTesting(unsigned parts) {
  forced_parts.store(parts, std::memory_order_relaxed);
}

unsigned ForcedSongSplit() {
  return forced_parts.load(std::memory_order_relaxed);
}

std::uint64_t SongsJoinedFromParts() {
  return joined_songs.load(std::memory_order_relaxed);
}

std::uint64_t SongsJoinedInPlace() {
  return joined_in_place.load(std::memory_order_relaxed);
}

SongSplit::SongSplit(int fd, std::int64_t file_offset, std::int64_t length, std::int64_t start,
                     std::int64_t anchor_number, const FrameKind& kind, long rate, int channels,
                     int parts, std::size_t min_frames, std::optional<PartsInPlace> in_place)
    : fd_(fd),
      file_offset_(file_offset),
      length_(length),
      start_(start),
      anchor_number_(anchor_number),
      kind_(kind),
      rate_(rate),
      channels_(channels),
      frame_bytes_(FrameSamples(kind) * 2 * static_cast<std::size_t>(channels)),
      target_(in_place),
      worker_number_(anchor_number) {
  planner_ = std::thread([this, parts, min_frames] { Plan(parts, min_frames); });
}

SongSplit::~SongSplit() {
  stop_.store(true, std::memory_order_relaxed);
  if (planner_.joinable()) planner_.join();
  for (const std::unique_ptr<Worker>& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void SongSplit::SetWorkerAt(std::int64_t number, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(worker_mutex_);
  worker_number_ = number;
  worker_bytes_ = bytes;
}

void SongSplit::Plan(int parts, std::size_t min_frames) {
  const auto fail = [this] {
    {
      std::lock_guard<std::mutex> lock(done_mutex);
      failed_.store(true, std::memory_order_release);
    }
    done_changed.notify_all();
  };
  // The headers are read in blocks: a read for each frame's few bytes
  // costs more than the decoder's work on a fifth of the frames. The blocks
  // come from the page cache the worker's reads filled or fill.
  const int fd = fd_;
  const std::int64_t base = file_offset_;
  const std::atomic<bool>& stop = stop_;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kWalkBlock));
  std::int64_t block_at = 0;
  std::int64_t block_size = 0;
  SongFrames song = WalkFrames(
      [&](std::int64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        if (offset < block_at ||
            offset + static_cast<std::int64_t>(out.size()) > block_at + block_size) {
          if (stop.load(std::memory_order_relaxed)) return 0;
          const std::int64_t got =
              platform::ReadDescriptorAt(fd, base + offset, block.data(), block.size());
          block_at = offset;
          block_size = std::max<std::int64_t>(0, got);
        }
        const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(out.size()),
                                                          block_at + block_size - offset);
        if (count <= 0) return 0;
        std::copy_n(block.begin() + (offset - block_at), count, out.begin());
        return static_cast<std::size_t>(count);
      },
      length_, kind_);
  if (stop_.load(std::memory_order_relaxed)) return fail();
  // The frames the worker has not reached yet (with room for those it
  // decodes while the parts start) are shared out.
  std::int64_t reached = 0;
  std::uint64_t worker_bytes = 0;
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    reached = worker_number_ - anchor_number_;
    worker_bytes = worker_bytes_;
  }
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(
      0, reached + kCleanFramesBeforeSplit + (min_frames < kMinPartFrames ? 1 : 32)));
  std::vector<PartPlan> plan = PlanParts(song, kind_, anchor_number_, parts, min_frames, from);
  if (plan.empty()) return fail();
  frames_ = std::move(song.frames);
  plan_ = std::move(plan);
  last_own_ = start_ + frames_[plan_.front().first - 1].offset;
  last_own_number_ = anchor_number_ + static_cast<std::int64_t>(plan_.front().first) - 1;
  // The worker writes whole frames up to the first part (which it checks
  // when it gets there), so every part's place in the file is known now.
  if (target_.has_value()) {
    const auto worker_frames_left =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(plan_.front().first) - 1 - reached);
    bytes_before_parts_ = worker_bytes + worker_frames_left * frame_bytes_;
    const std::uint64_t parts_bytes = (frames_.size() - plan_.front().first) * frame_bytes_;
    in_place_ = bytes_before_parts_ + parts_bytes <= target_->place.room;
  }
  results_.resize(plan_.size());
  for (std::size_t i = 0; i < plan_.size(); ++i) workers_.push_back(std::make_unique<Worker>());
  {
    std::lock_guard<std::mutex> lock(done_mutex);
    planned_.store(true, std::memory_order_release);
  }
  done_changed.notify_all();
  for (std::size_t i = 1; i < plan_.size(); ++i) {
    workers_[i]->thread = std::thread([this, i] { DecodePart(i); });
  }
  DecodePart(0);  // this thread decodes the first part
}

bool SongSplit::done() const {
  if (failed()) return true;
  if (!planned()) return false;
  return std::all_of(workers_.begin(), workers_.end(), [](const std::unique_ptr<Worker>& worker) {
    return worker->done.load(std::memory_order_acquire);
  });
}

bool SongSplit::WaitDone(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(done_mutex);
  return done_changed.wait_for(lock, wait, [this] { return done(); });
}

void SongSplit::WaitPlanned() {
  std::unique_lock<std::mutex> lock(done_mutex);
  done_changed.wait(lock, [this] { return planned() || failed(); });
}

bool SongSplit::ok() const {
  return planned() && std::all_of(results_.begin(), results_.end(),
                                  [](const DecodedPart& part) { return part.ok; });
}

std::int64_t SongSplit::frames_done() const {
  std::int64_t sum = 0;
  if (!planned()) return 0;
  for (const std::unique_ptr<Worker>& worker : workers_) sum += worker->frames.load();
  return sum;
}

void SongSplit::DecodePart(std::size_t index) {
  const PartPlan& plan = plan_[index];
  DecodedPart& result = results_[index];
  Worker& worker = *workers_[index];
  const auto finish = [&worker] {
    {
      std::lock_guard<std::mutex> lock(done_mutex);
      worker.done.store(true, std::memory_order_release);
    }
    done_changed.notify_all();
  };

  int error = MPG123_OK;
  mpg123_handle* decoder = mpg123_new(nullptr, &error);
  if (decoder == nullptr) return finish();
  // No gapless trim: the part's samples are cut by the frames planned.
  mpg123_param2(decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_param2(decoder, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param2(decoder, MPG123_VERBOSE, 0, 0.0);
  mpg123_format_none(decoder);
  mpg123_format(decoder, rate_, channels_ == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(decoder) != MPG123_OK) {
    mpg123_delete(decoder);
    return finish();
  }

  const std::int64_t from = frames_[plan.warm_from].offset;
  const std::int64_t to =
      plan.end < frames_.size() ? std::min(length_, frames_[plan.end].offset + kFeedPast) : length_;
  std::vector<unsigned char> piece(static_cast<std::size_t>(kFeedPiece));
  const std::size_t wanted = plan.end - plan.first;
  result.frames.reserve(wanted);
  // Into the file, gathered into blocks, each at its place (none at or past
  // the gapless end); else into memory, reserved whole so the audio is
  // never moved as it grows.
  std::uint64_t place = 0;
  if (in_place_) {
    place = target_->place.offset + bytes_before_parts_ +
            (plan.first - plan_.front().first) * frame_bytes_;
    result.audio.reserve(kPlaceBlock + frame_bytes_);
  } else {
    result.audio.reserve(wanted * frame_bytes_);
    // Hundreds of megabytes for a long part: large pages fault far less often.
    platform::AdviseLargePages(result.audio.data(), result.audio.capacity());
  }
  const auto put = [&]() -> bool {
    const std::uint64_t end = target_->end;
    const std::size_t size =
        place >= end
            ? 0
            : static_cast<std::size_t>(std::min<std::uint64_t>(result.audio.size(), end - place));
    const bool written = WriteAllAt(target_->place.fd, place, result.audio.data(), size);
    place += result.audio.size();
    result.audio.clear();
    return written;
  };
  std::int64_t fed = from;
  bool failed = false;
  while (result.frames.size() < wanted && !failed && !stop_.load(std::memory_order_relaxed)) {
    off_t number = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int status = mpg123_decode_frame(decoder, &number, &audio, &bytes);
    if (status == MPG123_NEW_FORMAT) continue;
    if (status == MPG123_NEED_MORE) {
      if (fed >= to) break;
      const auto count = static_cast<std::size_t>(std::min(kFeedPiece, to - fed));
      const std::int64_t got =
          platform::ReadDescriptorAt(fd_, file_offset_ + fed, piece.data(), count);
      if (got <= 0) break;
      mpg123_feed(decoder, piece.data(), static_cast<std::size_t>(got));
      fed += got;
      continue;
    }
    if (status != MPG123_OK) break;
    // Each frame must be the one planned, where it was planned, whole.
    const std::size_t at = plan.warm_from + static_cast<std::size_t>(number);
    if (number < 0 || at >= plan.end ||
        from + static_cast<std::int64_t>(mpg123_framepos(decoder)) != frames_[at].offset ||
        bytes != frame_bytes_) {
      failed = true;
      break;
    }
    if (at < plan.first) continue;  // warm-up
    if (at != plan.first + result.frames.size()) {
      failed = true;
      break;
    }
    result.frames.push_back({start_ + frames_[at].offset, frames_[at].size, kind_});
    result.audio.insert(result.audio.end(), audio, audio + bytes);
    if (in_place_ && result.audio.size() >= kPlaceBlock && !put()) failed = true;
    worker.frames.fetch_add(1, std::memory_order_relaxed);
  }
  if (in_place_ && !failed && result.frames.size() == wanted && !put()) failed = true;
  result.ok = !failed && result.frames.size() == wanted;
  mpg123_delete(decoder);
  finish();
}

// --- the worker's side -------------------------------------------------------

void AudioEngine::Impl::MaybeSplit(bool fixed_format) {
  const unsigned forced = ForcedSongSplit();
  const unsigned parts = forced > 0 ? forced : split_parts_;
  if (parts < 2 || wav_ == nullptr || sink_ != wav_.get() || fixed_format || free_size_ != 0 ||
      rate_ != native_rate_ || reader_->zero_places() > 0 || !confirmer_->confirmed() ||
      !held_audio_.empty() || !first_audio_.empty() || !CanSplit(last_frame_.kind)) {
    return;
  }
  // From the frame just decoded to the region's end.
  const std::int64_t file_start = region_.begin + last_frame_.pos;
  const std::int64_t length = region_.end - file_start;
  if (length <= 0) return;
  split_anchor_number_ = last_number_;
  split_anchor_samples_ = samples_;
  split_clean_ = 0;
  // The parts write into the file where it takes their samples as they are.
  std::optional<PartsInPlace> in_place;
  if (const std::optional<PlacedSamples> place = wav_->PlaceAhead()) {
    in_place = PartsInPlace{*place, UINT64_MAX};
    if (expected_samples_ > 0) {
      in_place->end = place->offset + static_cast<std::uint64_t>(
                                          std::max<std::int64_t>(0, expected_samples_ - samples_)) *
                                          2 * static_cast<std::uint64_t>(channels_);
    }
  }
  split_ =
      std::make_unique<SongSplit>(input_fd_, file_start, length, last_frame_.pos, last_number_,
                                  last_frame_.kind, rate_, channels_, static_cast<int>(parts),
                                  forced > 0 ? kMinForcedPartFrames : kMinPartFrames, in_place);
  // A forced split of a song of a few frames would be planned after the
  // worker is through: the worker waits for the plan.
  if (forced > 0) split_->WaitPlanned();
}

void AudioEngine::Impl::CancelSplit() {
  split_.reset();
  split_joining_ = false;
}

bool AudioEngine::Impl::SplitAfterFrame(const FrameFacts& before, std::int64_t before_number) {
  if (split_ == nullptr) return false;
  split_->SetWorkerAt(last_number_, SplitBytesWritten());
  const bool back_to_back = last_frame_.pos == before.pos + before.size &&
                            last_number_ == before_number + 1 && last_frame_.kind == before.kind;
  split_clean_ = back_to_back ? split_clean_ + 1 : 0;
  if (split_->failed()) {
    CancelSplit();
    return false;
  }
  if (!split_->planned() || last_frame_.pos < split_->last_own_frame()) return false;
  // The worker's own walk must meet the plan: the frame before the first
  // part, numbered as planned, after a clean run, with nothing held.
  if (last_frame_.pos != split_->last_own_frame() || last_number_ != split_->last_own_number() ||
      split_clean_ < kCleanFramesBeforeSplit || !held_audio_.empty() || !first_audio_.empty() ||
      reader_->zero_places() > 0 ||
      (split_->in_place() && SplitBytesWritten() != split_->bytes_before_parts())) {
    CancelSplit();
    return false;
  }
  split_joining_ = true;
  split_part_ = 0;
  split_frame_ = 0;
  return true;
}

std::uint64_t AudioEngine::Impl::SplitBytesWritten() const {
  return static_cast<std::uint64_t>(samples_ - split_anchor_samples_) * 2 *
         static_cast<std::uint64_t>(channels_);
}

void AudioEngine::Impl::SplitBeforeEmit(std::size_t bytes) {
  // The worker's samples must stay below the parts' places in the file:
  // past them, it takes the song on alone (and writes over what the parts
  // wrote once they have stopped).
  if (split_ != nullptr && !split_joining_ && split_->planned() && split_->in_place() &&
      SplitBytesWritten() + bytes > split_->bytes_before_parts()) {
    CancelSplit();
  }
}

bool AudioEngine::Impl::JoinInPlace() {
  // The parts' samples lie in the file: their frames go through a copy of
  // the confirmer, and only when each is written as it is does the writer
  // count them; otherwise the worker decodes on alone.
  StreamConfirmer confirmer = *confirmer_;
  const StreamConfirmer::Step plain{.emit = true};
  const auto frame_bytes = static_cast<std::int64_t>(split_->frame_bytes());
  const std::int64_t sample_bytes = 2 * static_cast<std::int64_t>(channels_);
  std::int64_t room = expected_samples_ > 0
                          ? std::max<std::int64_t>(0, expected_samples_ - samples_) * sample_bytes
                          : INT64_MAX;
  std::int64_t bytes = 0;
  FrameFacts last = last_frame_;
  for (const DecodedPart& part : split_->parts()) {
    for (const FrameFacts& facts : part.frames) {
      if (!(confirmer.Frame(facts) == plain)) return false;
      const std::int64_t kept = std::min(frame_bytes, room);
      bytes += kept;
      room -= kept;
      last = facts;
    }
  }
  if (platform::Status taken = wav_->TakePlaced(static_cast<std::uint64_t>(bytes)); !taken.ok()) {
    CancelSplit();
    Fail(taken.text());
    return true;
  }
  confirmer_.emplace(confirmer);
  last_frame_ = last;
  samples_ += bytes / sample_bytes;
  SplitProgress();
  joined_songs.fetch_add(1, std::memory_order_relaxed);
  joined_in_place.fetch_add(1, std::memory_order_relaxed);
  CancelSplit();
  if (EndStream(false)) FinishInput();
  return true;
}

void AudioEngine::Impl::JoinSplit() {
  if (!split_->done()) {
    split_->WaitDone(std::chrono::milliseconds(20));
    SplitProgress();
    return;
  }
  if (!split_->ok()) {
    // A part came out other than planned: the worker decodes on itself.
    CancelSplit();
    return;
  }
  if (split_->in_place()) {
    if (!JoinInPlace()) CancelSplit();
    return;
  }
  std::vector<DecodedPart>& parts = split_->parts();
  const std::size_t frame_bytes = split_->frame_bytes();
  std::size_t emitted = 0;
  while (split_part_ < parts.size() && emitted < kJoinSlice) {
    DecodedPart& part = parts[split_part_];
    const FrameFacts facts = part.frames[split_frame_];
    std::size_t bytes = frame_bytes;
    const unsigned char* audio = part.audio.data() + split_frame_ * frame_bytes;
    // The gapless end the whole decode would cut.
    if (expected_samples_ > 0) {
      const std::int64_t room = std::max<std::int64_t>(0, expected_samples_ - samples_) * 2 *
                                static_cast<std::int64_t>(channels_);
      bytes = std::min<std::size_t>(bytes, static_cast<std::size_t>(room));
    }
    last_frame_ = facts;
    if (!Apply(confirmer_->Frame(facts), audio, bytes)) return;
    ++emitted;
    if (++split_frame_ == part.frames.size()) {
      std::vector<unsigned char>().swap(part.audio);
      ++split_part_;
      split_frame_ = 0;
    }
  }
  SplitProgress();
  if (split_part_ < parts.size()) return;
  joined_songs.fetch_add(1, std::memory_order_relaxed);
  CancelSplit();
  if (EndStream(false)) FinishInput();
}

bool AudioEngine::Impl::SplitProgress() {
  if (split_ == nullptr || !split_->planned()) return false;
  const std::int64_t total = split_->total_frames();
  const std::int64_t own = std::max<std::int64_t>(0, last_number_ - split_anchor_number_ + 1);
  const std::int64_t all = std::min(total, own + split_->frames_done());
  const std::int64_t last = static_cast<std::int64_t>(range_) - 1;
  Progress(static_cast<unsigned>(std::min<std::int64_t>(last, all * range_ / total)), false);
  return true;
}

}  // namespace spinvert::audio
