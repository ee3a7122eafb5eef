// The stream confirmer, from frame facts alone: which frames become the
// song, which are damage, and how an input ends. Each row is a sequence of
// frames as libmpg123 would find them in a file of that shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/stream_confirmer.h"

namespace spinvert::audio {
namespace {

constexpr FrameKind kSong{1, 3, 44100, false};  // MPEG-1 Layer III stereo
constexpr FrameKind kOther{2, 3, 22050, true};  // a chance frame's kind
constexpr FrameKind kLayer2{1, 2, 48000, false};
constexpr int kSize = 418;

struct In {
  std::int64_t pos;
  FrameKind kind = kSong;
  int size = kSize;
};

// `count` frames of `kind` back to back from `pos`.
std::vector<In> Run(std::int64_t pos, int count, FrameKind kind = kSong, int size = kSize) {
  std::vector<In> frames;
  for (int i = 0; i < count; ++i) frames.push_back({pos + std::int64_t{i} * size, kind, size});
  return frames;
}

std::vector<In> Join(std::initializer_list<std::vector<In>> parts) {
  std::vector<In> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct ConfirmCase {
  const char* name;
  std::int64_t start;
  std::vector<In> frames;
  std::int64_t end;
  bool cut_frame;
  // Expected:
  std::vector<int> written;  // indices of the frames written, in order
  std::int64_t damaged_bytes;
  std::int64_t damaged_places;
  bool cut_short;
  bool refused = false;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) {
  *os << c.name;
}

// Plays the confirmer's steps over frame indices as the engine does over
// audio.
struct Outcome {
  std::vector<int> written;
  bool refused = false;
};

Outcome Drive(StreamConfirmer& confirmer, const ConfirmCase& c) {
  Outcome out;
  std::vector<int> held, first;
  auto apply = [&](const StreamConfirmer::Step& step, int index) {
    if (step.fail) out.refused = true;
    if (step.drop_held) held.clear();
    if (step.held_to_first) first = std::exchange(held, {});
    if (step.hold) held.push_back(index);
    if (step.drop_first) first.clear();
    if (step.emit_first) {
      out.written.insert(out.written.end(), first.begin(), first.end());
      first.clear();
    }
    if (step.emit_held) {
      out.written.insert(out.written.end(), held.begin(), held.end());
      held.clear();
    }
    if (step.emit) out.written.push_back(index);
  };
  for (std::size_t i = 0; i < c.frames.size() && !out.refused; ++i) {
    const In& f = c.frames[i];
    apply(confirmer.Frame({f.pos, f.size, f.kind}), static_cast<int>(i));
  }
  if (!out.refused) apply(confirmer.End({c.end, c.cut_frame}), -1);
  return out;
}

std::vector<int> Indices(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

class StreamConfirmerTest : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(StreamConfirmerTest, WritesTheSongAndCountsTheRest) {
  const ConfirmCase& c = GetParam();
  StreamConfirmer confirmer(c.start);
  const Outcome out = Drive(confirmer, c);
  EXPECT_EQ(out.refused, c.refused);
  if (c.refused) return;
  EXPECT_EQ(out.written, c.written);
  EXPECT_EQ(confirmer.damaged_bytes(), c.damaged_bytes);
  EXPECT_EQ(confirmer.damaged_places(), c.damaged_places);
  EXPECT_EQ(confirmer.cut_short(), c.cut_short);
}

const std::int64_t k20 = 20 * kSize;

INSTANTIATE_TEST_SUITE_P(
    Shapes, StreamConfirmerTest,
    ::testing::Values(
        ConfirmCase{"CleanSongIsWrittenWhole", 0, Run(0, 20), k20, false, Indices(0, 20), 0, 0,
                    false},
        // The information frame before the song is no damage.
        ConfirmCase{"SongAfterItsInfoFrame", kSize, Run(kSize, 19), k20, false, Indices(0, 19), 0,
                    0, false},
        ConfirmCase{
            "ShortSongOfTwoFramesIsMpegAudio", 0, Run(0, 2), 2 * kSize, false, {0, 1}, 0, 0, false},
        ConfirmCase{"TwoFramesAfterJunkAreRefused",
                    0,
                    Run(100, 2),
                    100 + 2 * kSize,
                    false,
                    {},
                    0,
                    0,
                    false,
                    true},
        ConfirmCase{"NoFramesAreRefused", 0, {}, 1000, false, {}, 0, 0, false, true},
        ConfirmCase{"ChanceFramesWithoutAStreamAreRefused",
                    0,
                    [] {
                      std::vector<In> v;
                      for (int i = 0; i < kUnconfirmedFrameLimit; ++i)
                        v.push_back({i * 1000, kOther});
                      return v;
                    }(),
                    kUnconfirmedFrameLimit * 1000,
                    false,
                    {},
                    0,
                    0,
                    false,
                    true},
        // 20 KB overwritten at the start: reported, though no frame came before.
        ConfirmCase{"DamageBeforeTheFirstFrameIsReported", 0, Run(20000, 10), 20000 + 10 * kSize,
                    false, Indices(0, 10), 20000, 1, false},
        // A chance frame of another kind inside the leading damage.
        ConfirmCase{"ChanceFrameInLeadingDamageIsDropped", 0,
                    Join({{{5000, kOther, 300}}, Run(20000, 10)}), 20000 + 10 * kSize, false,
                    Indices(1, 11), 20000, 1, false},
        // Damage right after the start: the opening is kept and written
        // once the stream confirms as its kind.
        ConfirmCase{"OpeningCutOffByDamageIsKept", 0, Join({Run(0, 2), Run(3 * kSize, 10)}),
                    13 * kSize, false, Indices(0, 12), kSize, 1, false},
        ConfirmCase{"OpeningOfAnotherKindIsDropped", 0,
                    Join({Run(0, 2, kOther, 200), Run(3 * kSize, 10)}), 13 * kSize, false,
                    Indices(2, 12), 3 * kSize, 1, false},
        ConfirmCase{"DamageInTheMiddleIsOnePlace", 0, Join({Run(0, 10), Run(12 * kSize, 10)}),
                    22 * kSize, false, Indices(0, 20), 2 * kSize, 1, false},
        // After damage, a chance frame of the song's kind is held and dropped
        // when real frames do not follow it.
        ConfirmCase{"ChanceFrameOfTheSongsKindInDamageIsDropped", 0,
                    Join({Run(0, 10), {{10 * kSize + 77}}, Run(14 * kSize, 10)}), 24 * kSize, false,
                    [] {
                      auto v = Indices(0, 10);
                      auto w = Indices(11, 21);
                      v.insert(v.end(), w.begin(), w.end());
                      return v;
                    }(),
                    4 * kSize, 1, false},
        // Garbage after the song: chance frames of the song's kind that never
        // confirm are not audio; the garbage is reported.
        ConfirmCase{"ChanceFramesInGarbageAfterTheSongAreNotAudio", 0,
                    Join({Run(0, 10),
                          {{10 * kSize + 500}},
                          {{10 * kSize + 9000}},
                          Run(10 * kSize + 20000, 2, kSong, 300)}),
                    10 * kSize + 100000, false, Indices(0, 10), 100000, 1, false},
        ConfirmCase{"GarbageAfterTheSongIsReported", 0, Run(0, 10), 10 * kSize + 5000, false,
                    Indices(0, 10), 5000, 1, false},
        // The end cuts the last frame: cut short, not damage, any layer.
        ConfirmCase{"CutLastFrameIsCutShort", 0, Run(0, 10), 10 * kSize + 200, true, Indices(0, 10),
                    0, 0, true},
        ConfirmCase{"CutLayerTwoSongIsCutShort", 0, Run(0, 10, kLayer2, 576), 10 * 576 + 100, true,
                    Indices(0, 10), 0, 0, true},
        // A short run of the song's kind after damage that reaches the end
        // exactly is the song's last frames.
        ConfirmCase{"LastFramesAfterDamageReachingTheEndAreKept", 0,
                    Join({Run(0, 10), Run(12 * kSize, 2)}), 14 * kSize, false, Indices(0, 12),
                    2 * kSize, 1, false},
        // A new stream joined on confirms as a run of its own kind.
        ConfirmCase{"JoinedStreamOfAnotherKindIsWritten", 0,
                    Join({Run(0, 10), Run(10 * kSize, 6, kLayer2, 576)}), 10 * kSize + 6 * 576,
                    false, Indices(0, 16), 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseFrameHeaderTest, ReadsKindAndLength) {
  struct Row {
    std::array<std::uint8_t, 4> bytes;
    bool valid;
    FrameKind kind;
    int size;
  };
  const Row rows[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, true, {1, 3, 44100, false}, 417},  // 128 kbit/s
      {{0xFF, 0xFB, 0x92, 0x64}, true, {1, 3, 44100, false}, 418},  // padded
      {{0xFF, 0xFD, 0xA4, 0xC0}, true, {1, 2, 48000, true}, 576},   // Layer II 192 kbit/s mono
      {{0xFF, 0xF3, 0x44, 0xC4}, true, {2, 3, 24000, true}, 96},    // MPEG-2 32 kbit/s
      {{0xFF, 0xE3, 0x44, 0xC4}, true, {3, 3, 12000, true}, 192},   // MPEG-2.5
      {{0xFF, 0xFB, 0x00, 0x64}, false, {}, 0},                     // free format
      {{0xFF, 0xFB, 0xF0, 0x64}, false, {}, 0},                     // bad bit rate
      {{0xFF, 0xFB, 0x9C, 0x64}, false, {}, 0},                     // reserved rate
      {{0xFF, 0xEB, 0x90, 0x64}, false, {}, 0},                     // reserved version
      {{0xFF, 0xF9, 0x90, 0x64}, false, {}, 0},                     // reserved layer
      {{0x00, 0x00, 0x00, 0x00}, false, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    const std::optional<FrameFacts> facts = ParseFrameHeader(row.bytes);
    ASSERT_EQ(facts.has_value(), row.valid);
    if (!row.valid) continue;
    EXPECT_EQ(facts->kind, row.kind);
    EXPECT_EQ(facts->size, row.size);
  }
}

}  // namespace
}  // namespace spinvert::audio
