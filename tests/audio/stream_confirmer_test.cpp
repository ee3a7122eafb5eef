// The stream confirmer, from frame facts alone: which frames become the
// song, which are damage, and how an input ends. Each row is a sequence of
// frames as libmpg123 would find them in a file of that shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/stream_confirmer.h"
#include "tests/support/test_support.h"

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
  LeadIn lead_in{};  // frames read before the first returned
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
  StreamConfirmer confirmer(c.start, c.lead_in);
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
        // The information frame before the song is no damage, after zeros
        // or junk too; only the junk is.
        ConfirmCase{"SongAfterItsInfoFrame", 0, Run(kSize, 19), k20, false, Indices(0, 19), 0, 0,
                    false, false, LeadIn{0, kSize}},
        ConfirmCase{"InfoFrameAfterZeros", 300, Run(300 + kSize, 19), 300 + k20, false,
                    Indices(0, 19), 0, 0, false, false, LeadIn{300, 300 + kSize}},
        ConfirmCase{"InfoFrameAfterJunkOnlyTheJunkIsDamage", 0, Run(2500 + kSize, 19), 2500 + k20,
                    false, Indices(0, 19), 2500, 1, false, false, LeadIn{2500, 2500 + kSize}},
        // An information frame and a frame inside the encoder delay.
        ConfirmCase{"LeadInOfTwoFramesAfterJunk", 0, Run(37 + 2 * kSize, 18), 37 + k20, false,
                    Indices(0, 18), 37, 1, false, false, LeadIn{37, 37 + 2 * kSize}},
        // The rest of a frame cut by the start of the file.
        ConfirmCase{"FirstFrameCutByTheStartIsTheDamage", 0, Run(141, 19), 141 + 19 * kSize, false,
                    Indices(0, 19), 141, 1, false},
        ConfirmCase{
            "ShortSongOfTwoFramesIsMpegAudio", 0, Run(0, 2), 2 * kSize, false, {0, 1}, 0, 0, false},
        ConfirmCase{"ShortSongAfterItsInfoFrameIsMpegAudio", 0, Run(kSize, 2), 3 * kSize, false,
                    {0, 1}, 0, 0, false, false, LeadIn{0, kSize}},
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
      {{0xFF, 0xFB, 0x00, 0x64}, false, {}, 0},                     // free format, length unknown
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

// Free format: the length comes from the stream (a frame of it), padding
// adds a slot, four bytes in Layer I.
TEST(ParseFrameHeaderTest, FreeFormatFramesTakeTheStreamsLength) {
  struct Row {
    std::array<std::uint8_t, 4> bytes;
    int frame_size;  // of this frame, as the decoder measured it
    int free_size;   // expected: the stream's length without padding
  };
  const Row rows[] = {
      {{0xFF, 0xFB, 0x00, 0x64}, 1044, 1044},  // MPEG-1 Layer III, 44.1 kHz
      {{0xFF, 0xFB, 0x02, 0x64}, 1045, 1044},  // padded
      {{0xFF, 0xF3, 0x04, 0xC4}, 432, 432},    // MPEG-2 Layer III, 24 kHz mono
      {{0xFF, 0xFD, 0x04, 0x04}, 1248, 1248},  // Layer II, 48 kHz
      {{0xFF, 0xFF, 0x02, 0x04}, 420, 416},    // Layer I, padded by four bytes
      {{0xFF, 0xFB, 0x90, 0x64}, 417, 0},      // a bit rate of the table: not free
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    EXPECT_EQ(FreeFormatSize(row.bytes, row.frame_size), row.free_size);
    if (row.free_size == 0) continue;
    const std::optional<FrameFacts> facts = ParseFrameHeader(row.bytes, row.free_size);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->size, row.frame_size);
  }
}

// --- songs that do not start on a frame ------------------------------------

using testing::Bytes;

// Bytes of a seeded generator: junk with chance headers now and then.
Bytes Junk(std::size_t count, std::uint32_t seed) {
  Bytes bytes(count);
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

Bytes Frame(std::array<std::uint8_t, 4> header, std::size_t size, std::uint8_t fill = 0x55) {
  Bytes frame(size, fill);
  std::copy(header.begin(), header.end(), frame.begin());
  return frame;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr std::array<std::uint8_t, 4> kCbr128{0xFF, 0xFB, 0x90, 0x64};  // 417 bytes
constexpr std::array<std::uint8_t, 4> kCbr32{0xFF, 0xFB, 0x10, 0x64};   // 104 bytes
constexpr std::array<std::uint8_t, 4> kMpeg2{0xFF, 0xF3, 0x44, 0xC4};   // 96 bytes, another kind
constexpr std::array<std::uint8_t, 4> kFree{0xFF, 0xFB, 0x00, 0x64};    // free format

TEST(LeadInStartTest, FindsTheFramesRightBeforeTheFirstOneReturned) {
  struct Row {
    const char* name;
    Bytes bytes;  // ending where the first frame returned begins
    int free_size;
    std::size_t start;
  };
  // A frame whose body holds a header of the kind that overruns the end.
  Bytes overrun = Frame(kCbr128, 417);
  std::copy(kCbr128.begin(), kCbr128.end(), overrun.begin() + 300);
  const Row rows[] = {
      {"InformationFrameAlone", Frame(kCbr128, 417), 0, 0},
      {"InformationFrameAfterJunk", Joined({Junk(2500, 1), Frame(kCbr128, 417)}), 0, 2500},
      // A Xing frame at another bit rate, then a frame inside the delay.
      {"XingAndDelayFrame", Joined({Junk(37, 2), Frame(kCbr32, 104), Frame(kCbr128, 417)}), 0, 37},
      {"HeaderInsideTheBodyIsNoStart", Joined({Junk(10, 3), overrun}), 0, 10},
      {"RestOfACutFrame", Bytes(141, 0x77), 0, 141},
      {"FrameOfAnotherKind", Joined({Junk(50, 4), Frame(kMpeg2, 96)}), 0, 146},
      {"FreeFormatFrameByTheStreamsLength", Joined({Junk(99, 5), Frame(kFree, 1044)}), 1044, 99},
      {"FreeFormatFrameOfUnknownLength", Joined({Junk(99, 5), Frame(kFree, 1044)}), 0, 1143},
      {"Nothing", {}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LeadInStart(row.bytes, kSong, row.free_size), row.start);
  }
}

// Real streams (the fixtures without their tags) behind junk of many
// lengths and with their first bytes cut off at every offset of their
// first frames. libmpg123, looking ahead a frame, returns the song's frames
// from the first whole one on (after the frames it reads without returning
// them); the confirmer with the lead-in the engine measures must write
// them all and count as damage exactly the junk or the rest of the cut
// frame, less zeros at the start.
struct SongStream {
  const char* name;
  const char* fixture;
  std::size_t begin;  // after an ID3v2 tag
  std::size_t tail;   // an ID3v1 tag
  int lead_frames;    // read before the first returned: Info, delay frames
};

void PrintTo(const SongStream& c, std::ostream* os) {
  *os << c.name;
}

// The frames of `stream` walked with their own headers.
std::vector<FrameFacts> WalkFrames(const Bytes& stream) {
  std::vector<FrameFacts> frames;
  std::size_t at = 0;
  while (at + 4 <= stream.size()) {
    std::optional<FrameFacts> frame = ParseFrameHeader(std::span(stream).subspan(at).first<4>());
    if (!frame.has_value()) break;
    frame->pos = static_cast<std::int64_t>(at);
    frames.push_back(*frame);
    at += static_cast<std::size_t>(frame->size);
  }
  return frames;
}

// Runs the confirmer over `input` as the engine does once libmpg123 has
// returned `frames` (positions in the input); a text for each way the
// outcome differs from the whole song with `damage` bytes skipped.
std::string SongStartProblem(const Bytes& input, const std::vector<FrameFacts>& frames,
                             std::int64_t damage) {
  const auto zeros = static_cast<std::int64_t>(
      std::find_if(input.begin(), input.end(), [](std::uint8_t b) { return b != 0; }) -
      input.begin());
  const FrameFacts& first = frames.front();
  const std::int64_t from = std::min(zeros, first.pos);
  const auto window = std::span(input).subspan(static_cast<std::size_t>(from),
                                               static_cast<std::size_t>(first.pos - from));
  ConfirmCase c{"", zeros, {}, static_cast<std::int64_t>(input.size()), false, {}, 0, 0, false};
  c.lead_in = {from + static_cast<std::int64_t>(LeadInStart(window, first.kind)), first.pos};
  for (const FrameFacts& frame : frames) c.frames.push_back({frame.pos, frame.kind, frame.size});
  StreamConfirmer confirmer(c.start, c.lead_in);
  const Outcome out = Drive(confirmer, c);
  if (out.refused) return "refused";
  if (out.written != Indices(0, static_cast<int>(frames.size()))) {
    return std::to_string(out.written.size()) + " of " + std::to_string(frames.size()) +
           " frames written";
  }
  const std::int64_t places = damage > 0 ? 1 : 0;
  if (confirmer.damaged_bytes() != damage || confirmer.damaged_places() != places) {
    return std::to_string(confirmer.damaged_bytes()) + " bytes damaged in " +
           std::to_string(confirmer.damaged_places()) + " places, not " + std::to_string(damage);
  }
  return {};
}

class SongStartTest : public ::testing::TestWithParam<SongStream> {
 protected:
  void SetUp() override {
    const SongStream& c = GetParam();
    const Bytes file = testing::ReadFileBytes(testing::DataPath(c.fixture));
    stream_.assign(file.begin() + static_cast<std::ptrdiff_t>(c.begin),
                   file.end() - static_cast<std::ptrdiff_t>(c.tail));
    frames_ = WalkFrames(stream_);
    ASSERT_GT(frames_.size(), 20u);
    ASSERT_EQ(frames_.back().pos + frames_.back().size, static_cast<std::int64_t>(stream_.size()));
  }

  // The frames from `index` on, moved by `shift` bytes.
  std::vector<FrameFacts> FramesFrom(std::size_t index, std::int64_t shift) const {
    std::vector<FrameFacts> frames(frames_.begin() + static_cast<std::ptrdiff_t>(index),
                                   frames_.end());
    for (FrameFacts& frame : frames) frame.pos += shift;
    return frames;
  }

  static void ExpectNoProblems(const std::vector<std::string>& problems, std::size_t cases) {
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << cases << " cases, first "
                                  << problems.front();
  }

  Bytes stream_;
  std::vector<FrameFacts> frames_;
};

TEST_P(SongStartTest, JunkOfAnyLengthBeforeTheSongIsTheOnlyDamage) {
  const auto lead = static_cast<std::size_t>(GetParam().lead_frames);
  std::vector<std::string> problems;
  std::size_t cases = 0;
  for (std::size_t length = 1; length <= 8192; length += length < 1100 ? 1 : 61) {
    const Bytes junk = Junk(length, static_cast<std::uint32_t>(length));
    const auto zeros = static_cast<std::int64_t>(
        std::find_if(junk.begin(), junk.end(), [](std::uint8_t b) { return b != 0; }) -
        junk.begin());
    const std::string problem = SongStartProblem(
        Joined({junk, stream_}), FramesFrom(lead, static_cast<std::int64_t>(length)),
        static_cast<std::int64_t>(length) - zeros);
    if (!problem.empty()) problems.push_back(std::to_string(length) + " bytes: " + problem);
    ++cases;
  }
  ExpectNoProblems(problems, cases);
}

TEST_P(SongStartTest, FirstFramesCutAtEveryOffsetLoseOnlyTheCutFrame) {
  std::vector<std::string> problems;
  std::size_t cases = 0;
  const auto span = static_cast<std::size_t>(frames_[3].pos);
  for (std::size_t cut = 1; cut <= span; ++cut) {
    // The first whole frame; the information frame, when cut, is none.
    std::size_t first = 0;
    while (frames_[first].pos < static_cast<std::int64_t>(cut)) ++first;
    const Bytes input(stream_.begin() + static_cast<std::ptrdiff_t>(cut), stream_.end());
    const auto rest = static_cast<std::size_t>(frames_[first].pos) - cut;
    const auto zeros = static_cast<std::int64_t>(
        std::find_if(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(rest),
                     [](std::uint8_t b) { return b != 0; }) -
        input.begin());
    const std::string problem =
        SongStartProblem(input, FramesFrom(first, -static_cast<std::int64_t>(cut)),
                         static_cast<std::int64_t>(rest) - zeros);
    if (!problem.empty()) problems.push_back("cut " + std::to_string(cut) + ": " + problem);
    ++cases;
  }
  ExpectNoProblems(problems, cases);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SongStartTest,
    ::testing::Values(
        SongStream{"CbrWithInfoFrame", "mpeg1-l3-cbr128-stereo-id3v1.mp3", 0, 128, 1},
        SongStream{"VbrWithXingFrame", "mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3", 327, 128, 1},
        // 576 samples a frame: a frame inside the encoder delay follows the Info frame.
        SongStream{"Mpeg2WithInfoAndDelayFrames", "mpeg2-l3-cbr64-mono-22k-gapless.mp3", 0, 0, 2},
        SongStream{"LayerTwo", "mpeg1-l2-cbr192-stereo-48k.mp2", 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace spinvert::audio
