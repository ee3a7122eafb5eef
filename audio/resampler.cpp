/*
 * Streams interleaved 16-bit audio through a libsoxr handle while counting the frames that go in
 * and come out. Process and Finish both go through Run, which appends to the caller's vector.
 * Finish then compares the two counts and trims or pads the end to the exact length. Failures are
 * kept as text in error_, so callers have to look there.
 */
#include "audio/resampler.h"

#include <soxr.h>

#include <algorithm>

namespace spinvert::audio {

Resampler::Resampler(int input_rate, int output_rate, int channels)
    : input_rate_(input_rate),
      output_rate_(output_rate),
      channels_(static_cast<std::size_t>(std::max(channels, 1))) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_error_t failure = nullptr;
  soxr_ = soxr_create(input_rate, output_rate, static_cast<unsigned>(channels_), &failure, &io,
                      &quality, nullptr);
  if (failure != nullptr) {
    error_ = failure;
    soxr_delete(soxr_);
    // Cleared so that the destructor does not delete the handle a second time and Process takes no
    // input.
    soxr_ = nullptr;
  }
}

Resampler::~Resampler() {
  soxr_delete(soxr_);
}

// Half the divisor is added before the truncating division: 1000 frames from 48000 to 44100 Hz
// give 44,124,000 / 48000 = 919, where the exact value is 918.75.
std::int64_t Resampler::OutputFrames(std::int64_t input_frames, int input_rate, int output_rate) {
  // Exact in 64 bits for years of audio at any rate libsoxr takes.
  return (input_frames * output_rate + input_rate / 2) / input_rate;
}

void Resampler::Run(const std::int16_t* samples, std::size_t frames,
                    std::vector<std::int16_t>& out) {
  // Room for what this input gives and the filter's tail; called with no
  // input until nothing more comes when finishing.
  const std::size_t room =
      static_cast<std::size_t>(static_cast<double>(frames) * output_rate_ / input_rate_) + 1024;
  while (true) {
    const std::size_t start = out.size();
    out.resize(start + room * channels_);
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t failure =
        soxr_process(soxr_, samples, frames, &used, out.data() + start, room, &made);
    out.resize(start + made * channels_);
    frames_out_ += static_cast<std::int64_t>(made);
    if (failure != nullptr) {
      error_ = failure;
      return;
    }
    if (samples != nullptr) {
      samples += used * channels_;
      frames -= used;
      // A completely filled block may mean that more output is waiting, so the loop goes round
      // again even when the input is used up.
      if (frames == 0 && made < room) return;
    } else if (made == 0) {
      return;
    }
  }
}

void Resampler::Process(const std::int16_t* samples, std::size_t frames,
                        std::vector<std::int16_t>& out) {
  if (soxr_ == nullptr || frames == 0) return;
  frames_in_ += static_cast<std::int64_t>(frames);
  Run(samples, frames, out);
}

void Resampler::Finish(std::vector<std::int16_t>& out) {
  const std::size_t start = out.size();
  if (soxr_ != nullptr) Run(nullptr, 0, out);
  const std::int64_t wanted = OutputFrames(frames_in_, input_rate_, output_rate_);
  // With 44,102 stereo frames out and 44,100 wanted, 4 samples are cut.
  if (frames_out_ > wanted) {
    // Only the tail given now can be taken back; the filter's delay keeps
    // what came before below the exact length.
    const auto extra =
        std::min(static_cast<std::size_t>(frames_out_ - wanted) * channels_, out.size() - start);
    out.resize(out.size() - extra);
    frames_out_ -= static_cast<std::int64_t>(extra / channels_);
  } else if (frames_out_ < wanted) {
    out.resize(out.size() + static_cast<std::size_t>(wanted - frames_out_) * channels_, 0);
    frames_out_ = wanted;
  }
}

}  // namespace spinvert::audio
