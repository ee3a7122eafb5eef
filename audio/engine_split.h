// One song decoded in parts beside the engine's worker: while the worker
// decodes on, a thread walks the frames to the end and cuts what the worker
// has not reached yet into parts; the worker decodes the first itself, each
// later part is decoded on a thread of its own by a libmpg123 handle of its
// own, from its warm-up (audio/song_split.h) to its end. Where the WAV file
// takes them as they are (WavWriter::PlaceAhead), the parts write their
// samples straight into it, each at its place, while the worker writes its
// own below them; otherwise they keep them in memory. The worker joins the
// parts in order once it has reached the first of them.
// Private to audio/.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "audio/song_split.h"
#include "audio/stream_confirmer.h"
#include "audio/wav_writer.h"

namespace spinvert::audio {

// A part decoded: its frames' facts (positions from the song region's
// start) and, unless they went into the file, their audio, 16-bit samples,
// frame_bytes() each.
struct DecodedPart {
  bool ok = false;
  std::vector<FrameFacts> frames;
  std::vector<unsigned char> audio;
};

// Where the parts write their samples when they go into the WAV file: the
// file's place for the samples after the anchor frame and its room
// (WavWriter::PlaceAhead), and the offset no sample byte may reach (the
// gapless end the whole decode cuts; none when UINT64_MAX).
struct PartsInPlace {
  PlacedSamples place;
  std::uint64_t end = UINT64_MAX;
};

class SongSplit {
 public:
  // The song's frames from `file_offset` in `fd` (`start` in the song
  // region, the frame the worker decoded last, numbered `anchor_number`) up
  // to `length` bytes on are walked on a thread of its own while the worker
  // decodes on; the frames left after the worker's position then (see
  // SetWorkerNumber) are cut into `parts` (PlanParts) and each part after
  // the worker's is decoded to `rate` and `channels` on a thread of its own.
  // `fd` must stay open while this lives, and so must the WAV file of
  // `in_place` when given.
  SongSplit(int fd, std::int64_t file_offset, std::int64_t length, std::int64_t start,
            std::int64_t anchor_number, const FrameKind& kind, long rate, int channels, int parts,
            std::size_t min_frames, std::optional<PartsInPlace> in_place);
  // Stops the threads and joins them.
  ~SongSplit();
  SongSplit(const SongSplit&) = delete;
  SongSplit& operator=(const SongSplit&) = delete;

  // The number of the frame the worker decoded last, and the sample bytes
  // it wrote after the anchor frame up to that frame's end.
  void SetWorkerAt(std::int64_t number, std::uint64_t bytes);
  // The parts are planned and under way; the values below hold from then.
  bool planned() const { return planned_.load(std::memory_order_acquire); }
  // No parts: the song is decoded in one piece.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The region position and number of the last frame the worker decodes itself.
  std::int64_t last_own_frame() const { return last_own_; }
  std::int64_t last_own_number() const { return last_own_number_; }
  // The frames from the walk's start to the end.
  std::int64_t total_frames() const { return static_cast<std::int64_t>(frames_.size()); }
  // Waits until the parts are planned or have failed (for tests' forced splits).
  void WaitPlanned();
  // Every part has been decoded (or has failed).
  bool done() const;
  // Waits up to `wait` for the parts; done() after.
  bool WaitDone(std::chrono::milliseconds wait);
  // Every part was decoded exactly as planned.
  bool ok() const;
  // The parts write their samples into the WAV file.
  bool in_place() const { return in_place_; }
  // Then the sample bytes the worker writes after the anchor frame, before
  // the first part's place.
  std::uint64_t bytes_before_parts() const { return bytes_before_parts_; }
  // Audio bytes of each frame.
  std::size_t frame_bytes() const { return frame_bytes_; }
  // Frames decoded by the parts so far (warm-up excluded).
  std::int64_t frames_done() const;
  std::vector<DecodedPart>& parts() { return results_; }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> frames{0};
  };
  void Plan(int parts, std::size_t min_frames);
  void DecodePart(std::size_t index);

  int fd_;
  std::int64_t file_offset_;
  std::int64_t length_;
  std::int64_t start_;
  std::int64_t anchor_number_;
  FrameKind kind_;
  long rate_;
  int channels_;
  const std::size_t frame_bytes_;
  const std::optional<PartsInPlace> target_;
  std::mutex worker_mutex_;
  std::int64_t worker_number_;
  std::uint64_t worker_bytes_ = 0;
  std::atomic<bool> planned_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> stop_{false};
  // Written by the planner before planned_, read-only after.
  std::vector<WalkedFrame> frames_;
  std::vector<PartPlan> plan_;
  std::int64_t last_own_ = 0;
  std::int64_t last_own_number_ = 0;
  bool in_place_ = false;
  std::uint64_t bytes_before_parts_ = 0;
  std::vector<DecodedPart> results_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::thread planner_;
};

// The parts ForceSongSplitForTesting asks for; 0 when not forced.
unsigned ForcedSongSplit();

}  // namespace spinvert::audio
