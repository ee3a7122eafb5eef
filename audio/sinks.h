// Where decoded audio goes: a WAV file or the sound device, behind one
// interface, so the engine's worker treats both alike.
//
// A sink lives across songs: the device stays open between them, and a WAV
// file may take several inputs in the format of the first. Per song the
// worker calls Begin, then Write for each piece of audio, then End when the
// song was decoded to its end or Abandon when it was not. Every failure
// comes back as a status whose text is the message to report; after a failure of a WAV sink its
// partial file is already gone.
//
// Sinks are used by the engine's worker thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/wav_writer.h"
#include "platform/status.h"

struct out123_struct;  // libout123's out123_handle

namespace spinvert::audio {

class AudioSink {
 public:
  virtual ~AudioSink() = default;

  // The format the sink insists on (a WAV file that already holds audio),
  // or empty when it takes the song's own.
  virtual std::optional<std::pair<long, int>> FixedFormat() const { return std::nullopt; }
  // Prepares for a song of 16-bit samples at `rate` Hz in `channels`.
  virtual platform::Status Begin(long rate, int channels) = 0;
  // Takes interleaved 16-bit samples.
  virtual platform::Status Write(std::span<const std::int16_t> samples) = 0;
  // The song was decoded to its end: everything written goes out.
  virtual platform::Status End() = 0;
  // The song was not decoded to its end: what is unfinished goes.
  virtual void Abandon() = 0;
  virtual void Pause() {}
  virtual void Resume() {}
};

// Writes a WAV file ("wav:" + path, or "wav-cd:" + path for 44,100 Hz
// 16-bit stereo) under a temporary name; Commit puts it in place once every
// song written to it ended normally.
class WavSink final : public AudioSink {
 public:
  enum class Format { kAsDecoded, kCdAudio };
  // `folder`, when given, is the folder of `path` opened below an output
  // folder: the file is made and put in place there (WavWriter::Create).
  WavSink(std::string path, Format format, std::shared_ptr<const platform::Folder> folder = nullptr)
      : path_(std::move(path)), format_(format), folder_(std::move(folder)) {}

  std::optional<std::pair<long, int>> FixedFormat() const override;
  platform::Status Begin(long rate, int channels) override;
  platform::Status Write(std::span<const std::int16_t> samples) override;
  platform::Status End() override;
  void Abandon() override;

  // The tags the file carries after its samples (audio/wav_tags.h); none
  // unless set.
  void SetTags(const WavTags& tags) { writer_.SetTags(tags); }
  void SetTags(WavTags&& tags) { writer_.SetTags(std::move(tags)); }
  // Samples written into the file by other threads (WavWriter::PlaceAhead).
  std::optional<PlacedSamples> PlaceAhead() { return writer_.PlaceAhead(); }
  platform::Status TakePlaced(std::uint64_t bytes) { return writer_.TakePlaced(bytes); }
  // Renames a complete file to its final name and returns that path in
  // `written` and what it holds in `facts`; removes an incomplete one.
  platform::Status Commit(std::string& written, WavFacts& facts);

 private:
  std::string path_;
  Format format_;
  std::shared_ptr<const platform::Folder> folder_;
  WavWriter writer_;
  bool complete_ = false;  // every song written to it ended normally
};

// Plays on the sound device through libout123: the first output of
// audio/output_choice.h that opens, or the one SPINVERT_AUDIO_OUTPUT names.
// `device` is the engine's libout123 handle; it stays open between songs.
class DeviceSink final : public AudioSink {
 public:
  explicit DeviceSink(out123_struct* device) : device_(device) {}
  ~DeviceSink() override;

  platform::Status Begin(long rate, int channels) override;
  platform::Status Write(std::span<const std::int16_t> samples) override;
  platform::Status End() override;
  void Abandon() override;
  void Pause() override;
  void Resume() override;

 private:
  out123_struct* device_;
  bool open_ = false;
  bool started_ = false;
};

}  // namespace spinvert::audio
