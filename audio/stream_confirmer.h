// StreamConfirmer: decides, from the facts of each decoded frame alone,
// which frames are the song and which are damage.
//
// The decoder resyncs over damaged data and finds "chance frames" in it:
// byte patterns that look like a frame header. The confirmer tells them
// apart from the real stream:
//  - a real stream is a run of kConfirmFrames frames of one kind (version,
//    layer, rate, mono), each starting where the one before ended;
//  - once confirmed, a frame of the stream's kind that follows the last
//    frame of the song is the song. After any gap (skipped bytes) frames
//    are held until they confirm again as a run; a run of another kind is
//    a new stream joined on (converted to the song's format by the caller);
//    runs that never confirm are dropped as damage;
//  - every byte of the input that no emitted frame covers, between the
//    start of the song and its end, is damage, counted in stretches
//    ("places"); a last frame that the end of the input cuts is not damage
//    but a song "cut short".
//
// The caller keeps the decoded audio: each call returns a Step saying what
// to do with this frame's audio and with the runs held before it. It has no
// libmpg123 in it and is tested with tables of frame facts.
//
//   StreamConfirmer confirmer(start, lead_in);
//   for each decoded frame: Apply(confirmer.Frame(facts), audio);
//   EndFacts end = ...; Apply(confirmer.End(end));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace spinvert::audio {

// What makes two frames the same stream.
struct FrameKind {
  int version = 0;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
  int layer = 0;    // 1-3
  long rate = 0;
  bool mono = false;
  bool operator==(const FrameKind&) const = default;
};

struct FrameFacts {
  std::int64_t pos = 0;  // offset of the frame's header in the decoder's input
  int size = 0;          // whole frame, header included
  FrameKind kind{};
};

// A frame header read from bytes (ISO/IEC 11172-3 and 13818-3, 2.4.2.3):
// its kind and whole length; empty for no valid header. A free-format
// header (bit rate index 0) is read only when `free_size`, the stream's
// frame length without padding, is given.
std::optional<FrameFacts> ParseFrameHeader(std::span<const std::uint8_t, 4> bytes,
                                           int free_size = 0);

// The stream's free-format frame length without padding, from a frame of
// it: the header `bytes` of a frame `size` bytes long; 0 when the header is
// not free format.
int FreeFormatSize(std::span<const std::uint8_t, 4> bytes, int size);

// Where the frames the decoder read before the first one it returned (an
// information frame, frames inside the encoder delay) begin, in `bytes`
// that end where that first frame begins: the earliest offset from which
// whole frames of `kind` follow one another up to the end; bytes.size()
// when no frame ends there.
std::size_t LeadInStart(std::span<const std::uint8_t> bytes, const FrameKind& kind,
                        int free_size = 0);

// Frames the decoder read without returning them, right before the first
// frame it returned: neither audio nor damage.
struct LeadIn {
  std::int64_t begin = 0;
  std::int64_t end = 0;  // where the first frame returned begins
};

// A run of this many frames back to back and of one kind is a real stream.
inline constexpr int kConfirmFrames = 4;
// Without a confirmed stream after this many frames the input is not MPEG
// audio (a renamed WAV file yields chance frames now and then).
inline constexpr int kUnconfirmedFrameLimit = 64;

class StreamConfirmer {
 public:
  // What the caller does with the audio, in this order.
  struct Step {
    bool drop_held = false;      // the held run is damage: discard it
    bool held_to_first = false;  // the held run is the song's opening: keep it aside
    bool hold = false;           // append this frame to the held run
    bool emit_first = false;     // write the opening kept aside
    bool emit_held = false;      // write the held run (this frame included when held)
    bool emit = false;           // write this frame
    bool drop_first = false;     // the opening kept aside will never be the song
    bool fail = false;           // not MPEG audio: give up
    bool operator==(const Step&) const = default;
  };

  // How the input ended.
  struct EndFacts {
    std::int64_t end = 0;  // the input's length as the decoder saw it
    // The bytes after the song's last frame begin with a header of the
    // song's kind whose frame is longer than they are.
    bool cut_frame = false;
  };

  // `start` is where the input's data begins (after leading zeros); bytes
  // between it and the song's first frame (or its lead-in) are damage.
  explicit StreamConfirmer(std::int64_t start = 0, LeadIn lead_in = {})
      : covered_end_(start), start_(start), lead_in_(lead_in) {}

  Step Frame(const FrameFacts& frame);
  Step End(const EndFacts& end);

  bool confirmed() const { return stream_.has_value(); }
  std::optional<FrameKind> kind() const { return stream_; }
  std::int64_t damaged_bytes() const { return damaged_bytes_; }
  std::int64_t damaged_places() const { return damaged_places_; }
  bool cut_short() const { return cut_short_; }

 private:
  struct Run {
    int frames = 0;
    FrameKind kind{};
    std::int64_t begin = 0;
    std::int64_t end = 0;
  };

  // Counts the bytes between the song so far and a run written at `begin`.
  void Cover(std::int64_t begin, std::int64_t end);
  // Where a run that begins at `begin` really begins: with the lead-in when
  // it follows that.
  std::int64_t Opening(std::int64_t begin) const {
    return begin == lead_in_.end ? lead_in_.begin : begin;
  }

  std::optional<FrameKind> stream_;
  bool following_ = false;  // the last frame seen was written as the song
  Run held_{};
  Run first_{};  // the opening, cut off by damage before it confirmed
  bool have_first_ = false;
  bool any_frame_ = false;
  int frames_ = 0;
  FrameFacts last_{};
  std::int64_t covered_end_;  // end of the last frame written as the song
  const std::int64_t start_;
  const LeadIn lead_in_;
  std::int64_t damaged_bytes_ = 0;
  std::int64_t damaged_places_ = 0;
  bool cut_short_ = false;
};

}  // namespace spinvert::audio
