#include "audio/song_split.h"

#include <algorithm>
#include <array>

namespace spinvert::audio {

namespace {

constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kCrcBytes = 2;

bool HasCrc(std::span<const std::uint8_t> frame) {
  return frame.size() >= kHeaderBytes && (frame[1] & 1) == 0;
}

// Bytes of Layer III side information (ISO/IEC 11172-3, 2.4.1.7; 13818-3, 2.4.1.7).
std::size_t SideInfoBytes(const FrameKind& kind) {
  if (kind.version == 1) return kind.mono ? 17 : 32;
  return kind.mono ? 9 : 17;
}

// Bytes of a Layer III frame that hold main data (its own or later frames').
std::int64_t MainDataBytes(std::span<const std::uint8_t> frame, int size, const FrameKind& kind) {
  const std::size_t fixed = kHeaderBytes + (HasCrc(frame) ? kCrcBytes : 0) + SideInfoBytes(kind);
  return std::max<std::int64_t>(0, size - static_cast<std::int64_t>(fixed));
}

}  // namespace

bool CanSplit(const FrameKind& kind) {
  return kind.layer >= 1 && kind.layer <= 3 && (kind.layer != 3 || kind.version == 1);
}

int MainDataBegin(std::span<const std::uint8_t> frame, const FrameKind& kind) {
  if (kind.layer != 3) return 0;
  const std::size_t at = kHeaderBytes + (HasCrc(frame) ? kCrcBytes : 0);
  if (frame.size() < at + 2) return 0;
  // 9 bits in MPEG-1, 8 in MPEG-2 and 2.5.
  if (kind.version == 1) return (frame[at] << 1) | (frame[at + 1] >> 7);
  return frame[at];
}

int SynthesisPeriod(const FrameKind& kind) {
  return kind.layer == 3 && kind.version != 1 ? 8 : 4;
}

SongFrames WalkFrames(const HeaderReader& read_at, std::int64_t length, const FrameKind& kind) {
  SongFrames song;
  std::vector<std::int64_t> main_data;  // each frame's main data bytes, for the reservoir's reach
  // The header, a CRC and main_data_begin.
  std::array<std::uint8_t, kHeaderBytes + kCrcBytes + 2> head{};
  std::int64_t at = 0;
  while (at + static_cast<std::int64_t>(kHeaderBytes) <= length) {
    const std::size_t got = read_at(at, head);
    if (got < kHeaderBytes) return song;
    const std::optional<FrameFacts> header =
        ParseFrameHeader(std::span<const std::uint8_t>(head).first<kHeaderBytes>());
    if (!header.has_value() || header->kind != kind || at + header->size > length) return song;
    WalkedFrame walked{at, header->size, 0};
    if (kind.layer == 3) {
      std::int64_t back = MainDataBegin(std::span<const std::uint8_t>(head).first(got), kind);
      for (auto it = main_data.rbegin(); back > 0 && it != main_data.rend(); ++it) {
        back -= *it;
        ++walked.reservoir_frames;
      }
      // A reservoir reaching before the walk's start cannot be warmed up.
      if (back > 0) walked.reservoir_frames = static_cast<int>(main_data.size()) + 1;
      main_data.push_back(MainDataBytes(head, header->size, kind));
    }
    song.frames.push_back(walked);
    at += header->size;
  }
  song.reached_end = at == length;
  return song;
}

SongFrames WalkFrames(std::span<const std::uint8_t> bytes, const FrameKind& kind) {
  const auto read_at = [bytes](std::int64_t offset, std::span<std::uint8_t> out) {
    const std::size_t from = std::min(bytes.size(), static_cast<std::size_t>(offset));
    const std::size_t count = std::min(out.size(), bytes.size() - from);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), count, out.begin());
    return count;
  };
  return WalkFrames(read_at, static_cast<std::int64_t>(bytes.size()), kind);
}

std::vector<PartPlan> PlanParts(const SongFrames& song, const FrameKind& kind,
                                std::int64_t first_number, int parts, std::size_t min_frames,
                                std::size_t from) {
  std::vector<PartPlan> plan;
  const std::size_t count = song.frames.size();
  if (!CanSplit(kind) || !song.reached_end || parts < 2 || first_number < 0 || from >= count) {
    return plan;
  }
  const std::size_t rest = count - from;
  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(parts),
                                                   rest / std::max<std::size_t>(1, min_frames));
  const std::int64_t period = SynthesisPeriod(kind);
  for (std::size_t k = 1; k < wanted; ++k) {
    const std::size_t first = from + rest * k / wanted;
    if (first < 3) continue;
    // The frame before the part and the frames its reservoir and the
    // part's first frame's reach into, and one more: the decoder's first
    // frame never has its reservoir, and leaves the next one's short too
    // (a Layer I frame is also shorter than the synthesis window).
    const auto reach = [&](std::size_t index) {
      return static_cast<std::int64_t>(index) - song.frames[index].reservoir_frames;
    };
    std::int64_t warm = std::min(reach(first - 1), reach(first)) - 1;
    // In phase with the decoder's synthesis window.
    const std::int64_t number = first_number + warm;
    warm = number / period * period - first_number;
    if (warm < 0) continue;
    const auto warm_index = static_cast<std::size_t>(warm);
    if (!plan.empty() && warm_index <= plan.back().warm_from) continue;
    plan.push_back({warm_index, first, count});
    if (plan.size() >= 2) plan[plan.size() - 2].end = first;
  }
  return plan;
}

}  // namespace spinvert::audio
