// Scans every committed fixture and compares the record with the facts
// measured from the files by other tools (tests/data/fixtures.tsv).
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/mpeg_audio.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

using Row = testing::FixtureFacts;

class FixtureScanTest : public ::testing::TestWithParam<Row> {};

TEST_P(FixtureScanTest, RecordMatchesMeasuredFacts) {
  const Row& facts = GetParam();
  const auto number = [&facts](const char* key) { return std::stoll(facts.at(key)); };
  TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.SetFileName(testing::DataPath(facts.at("name")).string());
  const AudioFileInfo& info = analyser.Info;

  ASSERT_TRUE(analyser.IsValid());
  EXPECT_EQ(info.Version, number("version"));
  EXPECT_EQ(info.Layer, number("layer"));
  EXPECT_EQ(info.SampleRate, number("samplerate"));
  // The record holds the confirming (second) frame's fields; its mode can
  // differ from the first frame's in a joint-stereo stream.
  const testing::Bytes bytes = testing::ReadFileBytes(testing::DataPath(facts.at("name")));
  const auto second =
      static_cast<std::size_t>(number("first_frame_offset") + number("first_frame_bytes"));
  ASSERT_LT(second + 3, bytes.size());
  EXPECT_EQ(info.Mode, (bytes[second + 3] >> 6) & 3);
  EXPECT_EQ(info.ErrorProt, number("errorprot"));
  EXPECT_EQ(analyser.HasTag(), number("has_id3v1") == 1);
  EXPECT_EQ(info.FileLength, number("file_size"));
  EXPECT_EQ(analyser.FirstFrameOffset, number("first_frame_offset"));
  const bool xing = facts.at("vbr_tag") == "Xing";
  EXPECT_EQ(info.BitRate, xing ? -1 : number("bitrate"));

  // The play time agrees with what a decoder produced, to the second.
  const double decoded = static_cast<double>(number("decoded_samples")) / number("samplerate");
  EXPECT_LE(std::abs(static_cast<double>(info.Duration) - decoded), 1.0)
      << "duration " << info.Duration << " s, decoded " << decoded << " s";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureScanTest,
                         ::testing::ValuesIn(testing::ReadFixtureFacts()), [](const auto& info) {
                           std::string name = info.param.at("name");
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace spinvert
