// The Resampler on its own: exact output lengths, and the same samples
// however the input is cut into pieces.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/resampler.h"

namespace spinvert::audio {
namespace {

// Checks the conversion of 16-bit samples to 44100 Hz. A generated sine goes through the resampler
// once in a single piece and again in small pieces, and the outputs must match sample for sample.
// The expected length is computed separately and compared with both the real output and
// OutputFrames.
std::vector<std::int16_t> Sine(std::size_t frames, int rate, int channels) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    const double value = 12000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / rate);
    for (int c = 0; c < channels; ++c) samples.push_back(static_cast<std::int16_t>(value));
  }
  return samples;
}

// Process counts in frames while the buffer holds interleaved samples, hence the offset times
// channels. Finish comes once, after the last piece, and may still add output. With empty input
// the loop does not run and Finish alone is called. piece_frames must be above zero, or the loop
// would not advance.
std::vector<std::int16_t> Resample(const std::vector<std::int16_t>& input, int rate, int channels,
                                   std::size_t piece_frames) {
  Resampler resampler(rate, 44100, channels);
  EXPECT_EQ(resampler.error(), "");
  std::vector<std::int16_t> out;
  const std::size_t frames = input.size() / static_cast<std::size_t>(channels);
  for (std::size_t at = 0; at < frames; at += piece_frames) {
    resampler.Process(input.data() + at * channels, std::min(piece_frames, frames - at), out);
  }
  resampler.Finish(out);
  return out;
}

struct LengthCase {
  int rate;
  int channels;
  std::size_t frames;
};

TEST(ResamplerTest, ExactLengthAndTheSameSamplesInAnyPieces) {
  const LengthCase cases[] = {
      {48000, 2, 48000}, {48000, 2, 1},     {22050, 1, 22051}, {8000, 1, 12345},
      {32000, 2, 7},     {96000, 2, 96001}, {11025, 2, 0},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
    const std::vector<std::int16_t> input = Sine(c.frames, c.rate, c.channels);
    // 1 << 20 is 1048576 frames, more than the longest case, so the input goes in as one piece.
    const std::vector<std::int16_t> whole = Resample(input, c.rate, c.channels, 1 << 20);
    // The tiny addend lifts a quotient that floating point left just below a half. For 12345
    // frames at 8000 Hz the value is 68051.8125, so 68052 frames are expected.
    const auto expected = static_cast<std::size_t>(
        std::llround(static_cast<double>(c.frames) * 44100 / c.rate + 1e-9));
    EXPECT_EQ(whole.size(), expected * c.channels);
    EXPECT_EQ(Resampler::OutputFrames(static_cast<std::int64_t>(c.frames), c.rate, 44100),
              static_cast<std::int64_t>(expected));
    EXPECT_EQ(Resample(input, c.rate, c.channels, 1), whole);
    // A piece of 1000 also leaves a short last one: 22051 frames end with a piece of 51.
    EXPECT_EQ(Resample(input, c.rate, c.channels, 1000), whole);
  }
}

TEST(ResamplerTest, OutputFramesRoundsHalvesUp) {
  EXPECT_EQ(Resampler::OutputFrames(1, 88200, 44100), 1);  // 0.5 rounds up
  EXPECT_EQ(Resampler::OutputFrames(3, 88200, 44100), 2);  // 1.5 rounds up
  EXPECT_EQ(Resampler::OutputFrames(1, 96000, 44100), 0);  // 0.46 rounds down
  EXPECT_EQ(Resampler::OutputFrames(std::int64_t{48000} * 3600 * 10, 48000, 44100),
            std::int64_t{44100} * 3600 * 10);  // ten hours, exact
}

}  // namespace
}  // namespace spinvert::audio
