// One song decoded in parts beside the engine's worker: the worker decodes
// the first part itself, each later part is decoded on a thread of its own
// by a libmpg123 handle of its own, from its warm-up (audio/song_split.h)
// to its end, into memory. The worker joins the parts in order once it has
// reached the first of them. Private to audio/.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "audio/song_split.h"
#include "audio/stream_confirmer.h"

namespace spinvert::audio {

// A part decoded: its frames' facts (positions from the song region's
// start) and each frame's audio, 16-bit samples.
struct DecodedPart {
  bool ok = false;
  std::vector<FrameFacts> frames;
  std::vector<std::size_t> frame_bytes;  // audio bytes of each frame
  std::vector<unsigned char> audio;
};

class SongSplit {
 public:
  // The frames were walked from `file_offset` in `fd` (at `start` in the
  // song region) up to `length` bytes on; each part's bytes are read from
  // `fd`, which must stay open while this lives, and decoded to `rate`
  // and `channels` on a thread of its own, at once.
  SongSplit(int fd, std::int64_t file_offset, std::int64_t length, std::int64_t start,
            const SongFrames& frames, std::vector<PartPlan> plan, const FrameKind& kind, long rate,
            int channels);
  // Stops the parts' threads and joins them.
  ~SongSplit();
  SongSplit(const SongSplit&) = delete;
  SongSplit& operator=(const SongSplit&) = delete;

  // The region position of the last frame the worker decodes itself.
  std::int64_t last_own_frame() const { return last_own_; }
  // Every part has been decoded (or has failed).
  bool done() const;
  // Waits up to `wait` for the parts; done() after.
  bool WaitDone(std::chrono::milliseconds wait);
  // Every part was decoded exactly as planned.
  bool ok() const;
  // Frames decoded by the parts so far (warm-up excluded).
  std::int64_t frames_done() const;
  std::vector<DecodedPart>& parts() { return results_; }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> frames{0};
  };
  void DecodePart(std::size_t index);

  int fd_;
  std::int64_t file_offset_;
  std::int64_t length_;
  std::int64_t start_;
  std::vector<WalkedFrame> frames_;
  std::vector<PartPlan> plan_;
  FrameKind kind_;
  long rate_;
  int channels_;
  std::int64_t last_own_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<DecodedPart> results_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// The parts ForceSongSplitForTesting asks for; 0 when not forced.
unsigned ForcedSongSplit();

}  // namespace spinvert::audio
