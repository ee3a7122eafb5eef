// Where one song can be cut so that its parts, each decoded by its own
// libmpg123 handle and joined in order, give exactly the samples a decode
// in one piece gives.
//
// A part's decoder starts a few frames before its part (the warm-up) and
// its samples there are dropped. The warm-up holds the frame before the
// part (whose overlap and filter history the part's first frame needs) and
// every frame that frame's and the part's first frame's bit reservoir
// (Layer III's main_data_begin, ISO/IEC 11172-3, 2.4.1.7) reaches back
// into, and it begins on a frame whose number (as the decoder counts
// frames) is a multiple of the synthesis period, so the decoder's
// synthesis window is in the same phase as in the whole decode.
//
// Only MPEG-1 (all layers) and MPEG-2/2.5 Layers I and II are cut: MPEG-2
// and 2.5 Layer III do not come out exact this way, and free-format
// streams are never cut. The frames are walked from a frame the whole
// decode has returned; anything that is not a frame of the song's kind
// right where the one before ends (damage, junk, a run of zeros, a cut
// last frame) ends the walk, and then the song is decoded in one piece.
//
//   SongFrames frames = WalkFrames(read_at, bytes_from_anchor, kind);
//   std::vector<PartPlan> plan = PlanParts(frames, anchor_number, parts, min_frames);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "audio/stream_confirmer.h"

namespace spinvert::audio {

// One frame found by the walk: where it starts (from the walk's start),
// its length and how many frames before it its bit reservoir reaches into.
struct WalkedFrame {
  std::int64_t offset = 0;
  int size = 0;
  int reservoir_frames = 0;
};

struct SongFrames {
  std::vector<WalkedFrame> frames;
  bool reached_end = false;  // the last frame ends exactly where the bytes end
};

// Whether a stream of `kind` can be cut at all (free format never is).
bool CanSplit(const FrameKind& kind);

// Reads up to out.size() bytes at `offset` (from the walk's start); the
// count read.
using HeaderReader = std::function<std::size_t(std::int64_t offset, std::span<std::uint8_t> out)>;

// The frames of `kind` back to back from the start of `length` bytes, of
// which only each frame's first few are read.
SongFrames WalkFrames(const HeaderReader& read_at, std::int64_t length, const FrameKind& kind);
// The same over bytes in memory.
SongFrames WalkFrames(std::span<const std::uint8_t> bytes, const FrameKind& kind);

// A Layer III frame's main_data_begin (bytes before its side information's
// end where its main data starts); 0 for the other layers or too short a frame.
int MainDataBegin(std::span<const std::uint8_t> frame, const FrameKind& kind);

// Frames numbered by the decoder move its synthesis window round in this
// many frames: 8 for 576-sample frames, 4 for the others.
int SynthesisPeriod(const FrameKind& kind);

// One part after the first: its warm-up begins at frames[warm_from], its
// kept samples at frames[first]; it ends before frames[end] (frames.size()
// for the last).
struct PartPlan {
  std::size_t warm_from = 0;
  std::size_t first = 0;
  std::size_t end = 0;
};

// Up to `parts` - 1 parts after the first, the frames from frames[from] on
// shared about equally (the first part, which the whole decode keeps, ends
// where the second begins), at least `min_frames` each; `first_number` is
// the decoder's number of frames[0]. Empty when the rest is too short or
// the walk did not reach the end.
std::vector<PartPlan> PlanParts(const SongFrames& song, const FrameKind& kind,
                                std::int64_t first_number, int parts, std::size_t min_frames,
                                std::size_t from = 0);

}  // namespace spinvert::audio
