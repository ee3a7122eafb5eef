#include "audio/stream_confirmer.h"

#include <algorithm>
#include <vector>

#include "analysis/mpeg_header.h"

namespace spinvert::audio {

namespace {

constexpr unsigned kFreeFormatIndex = 0;

// The padding a header's padding bit adds: one slot, four bytes in Layer I.
int PaddingOf(std::uint32_t word) {
  const bool layer1 = ((word >> 17) & 3) == 3;
  return static_cast<int>((word >> 9) & 1) * (layer1 ? 4 : 1);
}

}  // namespace

std::optional<FrameFacts> ParseFrameHeader(std::span<const std::uint8_t, 4> bytes, int free_size) {
  const std::uint32_t word = ReadBigEndian32(bytes);
  if ((word & 0xFFE00000u) != 0xFFE00000u) return std::nullopt;
  // Version bits 00 MPEG-2.5, 10 MPEG-2, 11 MPEG-1; layer bits 01 III, 10 II, 11 I.
  static constexpr std::uint8_t kVersions[4] = {3, 0, 2, 1};
  const std::uint8_t version = kVersions[(word >> 19) & 3];
  const auto layer = static_cast<std::uint8_t>(4 - ((word >> 17) & 3));
  if (version == 0 || layer == 4) return std::nullopt;
  const std::int32_t rate = SampleRateOf(version, (word >> 10) & 3);
  if (rate <= 0) return std::nullopt;
  int length = 0;
  if (((word >> 12) & 15) == kFreeFormatIndex) {
    if (free_size <= 0) return std::nullopt;
    length = free_size + PaddingOf(word);
  } else {
    const std::int32_t bit_rate = BitRateOf(version, layer, (word >> 12) & 15);
    if (bit_rate <= 0) return std::nullopt;
    length =
        CalcFrameLength(version, layer, rate, bit_rate, static_cast<std::uint8_t>((word >> 9) & 1));
  }
  if (length <= 4) return std::nullopt;
  FrameFacts facts;
  facts.size = length;
  facts.kind = FrameKind{version, layer, rate, ((word >> 6) & 3) == 3};
  return facts;
}

int FreeFormatSize(std::span<const std::uint8_t, 4> bytes, int size) {
  const std::uint32_t word = ReadBigEndian32(bytes);
  if ((word & 0xFFE00000u) != 0xFFE00000u || ((word >> 12) & 15) != kFreeFormatIndex) return 0;
  return std::max(0, size - PaddingOf(word));
}

std::size_t LeadInStart(std::span<const std::uint8_t> bytes, const FrameKind& kind, int free_size) {
  // From the end backwards: whether whole frames of the kind lead from each
  // offset to the end. Linear in the bytes, whatever chance headers they hold.
  const std::size_t n = bytes.size();
  std::vector<bool> leads(n + 1, false);
  leads[n] = true;
  std::size_t earliest = n;
  for (std::size_t at = n; at-- > 0;) {
    if (n - at < 4) continue;
    const std::optional<FrameFacts> header =
        ParseFrameHeader(bytes.subspan(at).first<4>(), free_size);
    if (!header.has_value() || !(header->kind == kind)) continue;
    const std::size_t next = at + static_cast<std::size_t>(header->size);
    if (next <= n && leads[next]) {
      leads[at] = true;
      earliest = at;
    }
  }
  return earliest;
}

void StreamConfirmer::Cover(std::int64_t begin, std::int64_t end) {
  begin = Opening(begin);
  if (begin > covered_end_) {
    damaged_bytes_ += begin - covered_end_;
    ++damaged_places_;
  }
  covered_end_ = std::max(covered_end_, end);
}

StreamConfirmer::Step StreamConfirmer::Frame(const FrameFacts& frame) {
  Step step;
  ++frames_;
  const bool follows = any_frame_ && frame.pos == last_.pos + last_.size;
  any_frame_ = true;
  last_ = frame;
  const std::int64_t frame_end = frame.pos + frame.size;

  if (stream_.has_value() && following_ && follows && frame.kind == *stream_) {
    step.emit = true;
    Cover(frame.pos, frame_end);
    return step;
  }
  following_ = false;

  if (held_.frames > 0 && (!follows || !(frame.kind == held_.kind))) {
    // A broken run: the song's opening when nothing came before it, else
    // damage (its bytes stay uncovered).
    if (!stream_.has_value() && !have_first_ && frames_ - 1 == held_.frames) {
      step.held_to_first = true;
      first_ = held_;
      have_first_ = true;
    } else {
      step.drop_held = true;
    }
    held_ = {};
  }
  step.hold = true;
  if (held_.frames == 0) held_ = Run{0, frame.kind, frame.pos, frame.pos};
  ++held_.frames;
  held_.end = frame_end;

  if (held_.frames >= kConfirmFrames) {
    if (!stream_.has_value() && have_first_) {
      // The opening, cut off by damage, belongs to a stream of its kind.
      if (first_.kind == held_.kind) {
        step.emit_first = true;
        Cover(first_.begin, first_.end);
      } else {
        step.drop_first = true;
      }
      have_first_ = false;
    }
    stream_ = held_.kind;
    step.emit_held = true;
    Cover(held_.begin, held_.end);
    held_ = {};
    following_ = true;
  } else if (!stream_.has_value() && frames_ >= kUnconfirmedFrameLimit) {
    step.fail = true;
  }
  return step;
}

StreamConfirmer::Step StreamConfirmer::End(const EndFacts& end) {
  Step step;
  const bool reaches_end = any_frame_ && (last_.pos + last_.size == end.end || end.cut_frame);
  if (!stream_.has_value()) {
    // A song shorter than a confirmation is MPEG audio when every frame
    // found came one after the other from the start to the end.
    if (held_.frames > 0 && frames_ == held_.frames && Opening(held_.begin) <= start_ &&
        reaches_end) {
      stream_ = held_.kind;
      step.emit_held = true;
      Cover(held_.begin, held_.end);
      held_ = {};
      following_ = true;
    } else {
      step.fail = true;
      return step;
    }
  }
  if (held_.frames > 0) {
    // A run of the song's kind cut off by the end after damage: too short
    // to confirm, but chance frames rarely end exactly where the input does.
    if (held_.kind == *stream_ && held_.frames >= 2 && reaches_end) {
      step.emit_held = true;
      Cover(held_.begin, held_.end);
      following_ = true;
    } else {
      step.drop_held = true;
    }
    held_ = {};
  }
  if (end.cut_frame && following_) {
    cut_short_ = true;
  } else if (end.end > covered_end_) {
    Cover(end.end, end.end);
  }
  return step;
}

}  // namespace spinvert::audio
