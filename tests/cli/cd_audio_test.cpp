// decode --cd: audio-CD WAV files (44,100 Hz, 16-bit, stereo) from songs of
// other rates and channel counts, checked against sox's very-high-quality
// resampling of the same decode.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

// The samples of a 16- or 32-bit PCM WAV, as fractions of full scale.
std::vector<double> Samples(const testing::WavContents& wav) {
  std::vector<double> out;
  const std::size_t width = wav.bits / 8u;
  for (std::size_t at = 0; at + width <= wav.data.size(); at += width) {
    if (width == 2) {
      out.push_back(static_cast<std::int16_t>(testing::Le16(wav.data, at)) / 32768.0);
    } else {
      out.push_back(static_cast<std::int32_t>(testing::Le32(wav.data, at)) / 2147483648.0);
    }
  }
  return out;
}

struct CdCase {
  const char* label;
  int rate;
  int channels;
};

void PrintTo(const CdCase& c, std::ostream* os) {
  *os << c.label;
}

class CdAudioTest : public ::testing::TestWithParam<CdCase> {
 protected:
  testing::TempDir dir_;
};

TEST_P(CdAudioTest, MatchesSoxWithinNinetyDecibelsAtTheExactLength) {
  const CdCase& c = GetParam();
  if (testing::RunCommand("command -v sox >/dev/null && command -v lame >/dev/null") != 0) {
    GTEST_SKIP() << "needs sox and lame (scripts/install-deps.sh) to make the sine songs";
  }
  // A 1 kHz sine at 0.8 of full scale, 2 s, as an MP3 at the case's rate.
  const fs::path sine = dir_ / "sine.wav";
  const fs::path song = dir_ / "sine.mp3";
  ASSERT_EQ(testing::RunCommand("sox -n -r " + std::to_string(c.rate) + " -c " +
                                std::to_string(c.channels) + " " + ShellQuote(sine.string()) +
                                " synth 2 sine 1000 vol 0.8 && lame --quiet -b 128 " +
                                ShellQuote(sine.string()) + " " + ShellQuote(song.string())),
            0);
  const std::string cli = ShellQuote(testing::BinPath("spinvert-cli").string());
  ASSERT_EQ(testing::RunCommand(cli + " decode -q -o " + ShellQuote((dir_ / "plain").string()) +
                                " " + ShellQuote(song.string()) + " 2>/dev/null"),
            0);
  ASSERT_EQ(testing::RunCommand(cli + " decode -q --cd -o " + ShellQuote((dir_ / "cd").string()) +
                                " " + ShellQuote(song.string()) + " 2>/dev/null"),
            0);
  // sox's very high quality rate, kept at 32 bits so only our rounding to
  // 16 bits is measured.
  const fs::path reference = dir_ / "reference.wav";
  ASSERT_EQ(testing::RunCommand("sox " + ShellQuote((dir_ / "plain/sine.wav").string()) +
                                " -b 32 -e signed-integer " + ShellQuote(reference.string()) +
                                " rate -v 44100"),
            0);

  const testing::WavContents plain = testing::ReadWav(dir_ / "plain/sine.wav");
  const testing::WavContents cd = testing::ReadWav(dir_ / "cd/sine.wav");
  EXPECT_EQ(cd.rate, 44100u);
  EXPECT_EQ(cd.channels, 2);
  EXPECT_EQ(cd.bits, 16);
  EXPECT_TRUE(cd.sizes_agree);
  // The gapless length scales exactly: N × 44100 / rate, to the nearest frame.
  const std::int64_t n = plain.frames();
  EXPECT_EQ(cd.frames(), (n * 44100 + c.rate / 2) / c.rate) << n << " frames at " << c.rate;

  const std::vector<double> ours = Samples(cd);
  const std::vector<double> theirs = Samples(testing::ReadWav(reference));
  const std::size_t frames = std::min(ours.size() / 2, theirs.size() / c.channels);
  ASSERT_GT(frames, 80000u);
  double signal = 0;
  double noise = 0;
  double channel_difference = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      const double want = theirs[i * c.channels + (c.channels == 1 ? 0 : channel)];
      const double got = ours[i * 2 + channel];
      signal += want * want;
      noise += (got - want) * (got - want);
    }
    channel_difference += std::abs(ours[i * 2] - ours[i * 2 + 1]);
  }
  const double snr = 10 * std::log10(signal / noise);
  RecordProperty("snr_db", std::to_string(snr));
  EXPECT_GE(snr, 90.0);
  if (c.channels == 1) {
    EXPECT_EQ(channel_difference, 0.0);  // mono copied to both channels
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, CdAudioTest,
                         ::testing::Values(CdCase{"stereo_48k", 48000, 2},
                                           CdCase{"mono_22k", 22050, 1},
                                           CdCase{"mono_44k", 44100, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace spinvert
