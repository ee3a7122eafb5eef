// Frame header decoding, frame lengths, the Xing play time and text forms.
#include <gtest/gtest.h>

#include "analysis/mpeg_header.h"
#include "analysis/xing.h"

namespace spinvert {
namespace {

// One header word and the complete record it should leave behind. Refused headers have expected
// fields too, since some are filled in before the refusal. version counts 1, 2 and 3 for MPEG-1, 2
// and 2.5, with 0 for the reserved code.
struct HeaderCase {
  const char* name;
  std::uint32_t header;
  std::uint8_t version, layer;
  std::int32_t sample_rate, bit_rate;
  std::uint8_t mode, errorProt, padding;
  std::uint16_t frame_length;
  std::uint32_t duration;
  bool valid;
};

// FileLength 4,000,000 and a file date, as a scan would have set them.
AudioFileInfo Record() {
  AudioFileInfo info;
  info.FileLength = 4'000'000;
  info.FileDate = 1;
  // A marker no row computes: if 7777 is still there after decoding, the header was refused before
  // the play time was written.
  info.Duration = 7777;
  return info;
}

class DecodeHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// Each row starts from a fresh Record(), so nothing carries over between headers. The fields are
// compared even when decoding returns false.
TEST_P(DecodeHeaderTest, DecodesFieldsLengthAndValidity) {
  const HeaderCase& c = GetParam();
  AudioFileInfo info = Record();
  EXPECT_EQ(DecodeHeader(c.header, info), c.valid);
  EXPECT_EQ(info.Version, c.version);
  EXPECT_EQ(info.Layer, c.layer);
  EXPECT_EQ(info.SampleRate, c.sample_rate);
  EXPECT_EQ(info.BitRate, c.bit_rate);
  EXPECT_EQ(info.Mode, c.mode);
  // The reverse of the header's protection bit: 0xFFFB ends in a 1 bit and gives 0, 0xFFFC ends in
  // 0 and gives 1.
  EXPECT_EQ(info.ErrorProt, c.errorProt);
  EXPECT_EQ(info.Padding, c.padding);
  EXPECT_EQ(info.FrameLength, c.frame_length);
  EXPECT_EQ(info.Duration, c.duration);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DecodeHeaderTest,
    ::testing::Values(
        HeaderCase{"Mpeg1Layer3", 0xFFFB9064, 1, 3, 44100, 128, 1, 0, 0, 417, 250, true},
        HeaderCase{"Padding", 0xFFFB9264, 1, 3, 44100, 128, 1, 0, 1, 418, 250, true},
        HeaderCase{"Layer2WithCrc", 0xFFFC9044, 1, 2, 44100, 160, 1, 1, 0, 522, 200, true},
        HeaderCase{"Layer1Slots", 0xFFFFE000, 1, 1, 44100, 448, 0, 0, 0, 484, 71, true},
        // MPEG-2 and 2.5 Layer III frames hold 576 samples: 72000 * kbit / Hz.
        HeaderCase{"Mpeg2Layer3", 0xFFF3A8C0, 2, 3, 16000, 96, 3, 0, 0, 432, 333, true},
        HeaderCase{"Mpeg25Layer3", 0xFFE3A8C0, 3, 3, 8000, 96, 3, 0, 0, 864, 333, true},
        HeaderCase{"Mpeg2Layer2", 0xFFF5A8C0, 2, 2, 16000, 96, 3, 0, 0, 864, 333, true},
        HeaderCase{"FreeFormat", 0xFFFB0064, 1, 3, 44100, 0, 1, 0, 0, 0, 0, false},
        HeaderCase{"ForbiddenBitRate", 0xFFFBF064, 1, 3, 44100, 0, 1, 0, 0, 0, 0, false},
        HeaderCase{"ReservedSampleRate", 0xFFFB9C64, 1, 3, 0, 128, 1, 0, 0, 0, 250, false},
        HeaderCase{"ReservedVersion", 0xFFEB9064, 0, 0, 0, 0, 0, 0, 0, 0, 7777, false},
        HeaderCase{"ReservedLayer", 0xFFF9E000, 1, 0, 44100, 0, 0, 0, 0, 0, 0, false},
        HeaderCase{"BrokenSync", 0xFF7B9064, 0, 0, 0, 0, 0, 0, 0, 0, 7777, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The header is the valid Mpeg1Layer3 one from the table, so only the record's length or date can
// cause the refusal.
TEST(DecodeHeaderTest, NeedsFileLengthAndDate) {
  AudioFileInfo shortFile = Record();
  shortFile.FileLength = 5;
  EXPECT_FALSE(DecodeHeader(0xFFFB9064, shortFile));
  AudioFileInfo undated = Record();
  undated.FileDate = 0;
  EXPECT_FALSE(DecodeHeader(0xFFFB9064, undated));
}

// 300,000,000 bytes are 2.4 billion bits, more than a signed 32-bit value holds; divided by
// 128,000 they give 18,750 s.
TEST(DecodeHeaderTest, DurationOfLargeFilesDoesNotWrap) {
  AudioFileInfo info = Record();
  info.FileLength = 300'000'000;
  ASSERT_TRUE(DecodeHeader(0xFFFB9064, info));
  EXPECT_EQ(info.Duration, 18'750u);
  info.FileLength = 6'000'000'000;  // beyond 32 bits
  ASSERT_TRUE(DecodeHeader(0xFFFB9064, info));
  EXPECT_EQ(info.Duration, 375'000u);
}

TEST(XingTest, DurationUsesSamplesPerFrameOfTheVersion) {
  // 10,000 frames: 1152 samples at 44100 Hz, 576 at 22050 Hz: both 261 s.
  EXPECT_EQ(XingDuration(1, 3, 44100, 10'000), 261u);
  EXPECT_EQ(XingDuration(2, 3, 22050, 10'000), 261u);
  EXPECT_EQ(XingDuration(3, 3, 11025, 10'000), 522u);
  EXPECT_EQ(XingDuration(2, 2, 22050, 10'000), 522u);  // Layer II keeps 1152
  EXPECT_EQ(XingDuration(1, 1, 48000, 1'000), 8u);     // Layer I: 384 samples
  // Rounded to nearest, not truncated: 1152 / 44100 * 30 = 0.78 s.
  EXPECT_EQ(XingDuration(1, 3, 44100, 30), 1u);
  EXPECT_EQ(XingDuration(1, 3, 44100, 10), 0u);
}

// The second argument is the channel mode, 3 being mono. Each offset is the 4-byte header plus the
// side information: 4 + 32, 4 + 17 and 4 + 9.
TEST(XingTest, OffsetsAndParsing) {
  EXPECT_EQ(XingOffset(1, 1), 36);
  EXPECT_EQ(XingOffset(1, 3), 21);
  EXPECT_EQ(XingOffset(2, 0), 21);
  EXPECT_EQ(XingOffset(3, 3), 13);

  // Bit 0 of the flags word says a frame count follows; 0x2710 is 10,000.
  const std::uint8_t with_frames[] = {'X', 'i', 'n', 'g', 0, 0, 0, 3, 0, 0, 0x27, 0x10};
  const auto xing = ParseXing(with_frames);
  ASSERT_TRUE(xing.has_value());
  EXPECT_EQ(xing->frames, 10'000u);

  // With flags 2 that bit is clear, so the tag is accepted but the same four bytes are not taken
  // as a count.
  const std::uint8_t no_count[] = {'X', 'i', 'n', 'g', 0, 0, 0, 2, 0, 0, 0x27, 0x10};
  ASSERT_TRUE(ParseXing(no_count).has_value());
  EXPECT_EQ(ParseXing(no_count)->frames, 0u);

  // The match is case-sensitive, and "Info" is refused as well, though both arrays flag a frame
  // count.
  const std::uint8_t lower_case[] = {'x', 'i', 'n', 'g', 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_FALSE(ParseXing(lower_case).has_value());
  const std::uint8_t info[] = {'I', 'n', 'f', 'o', 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_FALSE(ParseXing(info).has_value());
}

// StereoText folds the modes into two words, so dual channel (2) reads as Stereo.
TEST(TextFormsTest, LookupTables) {
  EXPECT_EQ(ModeText(0), "Stereo");
  EXPECT_EQ(ModeText(1), "Joint-Stereo");
  EXPECT_EQ(ModeText(2), "Dual-Channel");
  EXPECT_EQ(ModeText(3), "Single-Channel");
  EXPECT_EQ(LayerText(0), "Unknown");
  EXPECT_EQ(LayerText(3), "III");
  EXPECT_EQ(VersionText(2), "2.0");
  EXPECT_EQ(VersionText(3), "2.5");
  EXPECT_EQ(StereoText(3), "Mono");
  EXPECT_EQ(StereoText(2), "Stereo");
}

TEST(ReadBigEndian32Test, FirstByteMostSignificant) {
  const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(ReadBigEndian32(std::span<const std::uint8_t, 4>(bytes)), 0x12345678u);
}

}  // namespace
}  // namespace spinvert
