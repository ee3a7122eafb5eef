// Resampler: 16-bit interleaved audio from one sample rate to another, with
// libsoxr at its very high quality (linear phase, the filter's delay taken
// out), fed in pieces and finished once.
//
// The output is exactly OutputFrames(input frames) long, so a gapless song
// keeps its exact length at the new rate:
//
//   Resampler resampler(48000, 44100, 2);
//   if (!resampler.error().empty()) ...
//   resampler.Process(samples, frames, out);   // appends to `out`
//   ...
//   resampler.Finish(out);                     // the rest, to the exact length
//
// Samples are rounded to 16 bits without dither. A Resampler is used by one
// thread at a time; it holds no Qt and no global state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct soxr;  // libsoxr's handle

namespace spinvert::audio {

class Resampler {
 public:
  Resampler(int input_rate, int output_rate, int channels);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Empty when the resampler is ready, else libsoxr's reason.
  const std::string& error() const { return error_; }

  // Resamples `frames` interleaved frames and appends what is ready to `out`.
  void Process(const std::int16_t* samples, std::size_t frames, std::vector<std::int16_t>& out);

  // Appends the rest of the output to `out`, cut or filled with silence to
  // exactly OutputFrames of all input. Process may not follow.
  void Finish(std::vector<std::int16_t>& out);

  // The output length for `input_frames` frames: input_frames × output_rate
  // / input_rate, rounded to the nearest frame (halves up).
  static std::int64_t OutputFrames(std::int64_t input_frames, int input_rate, int output_rate);

 private:
  void Run(const std::int16_t* samples, std::size_t frames, std::vector<std::int16_t>& out);

  soxr* soxr_ = nullptr;
  std::string error_;
  const int input_rate_;
  const int output_rate_;
  const std::size_t channels_;
  std::int64_t frames_in_ = 0;
  std::int64_t frames_out_ = 0;
};

}  // namespace spinvert::audio
