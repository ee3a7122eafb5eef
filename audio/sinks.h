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

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/pending_wav_tags.h"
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
  // Sample bytes after which a pending tag read is waited for.
  static constexpr std::uint64_t kTagsNeededFrom = std::uint64_t{2} << 30;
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
  // The merged tags of `song`, read and rendered on a thread of their own
  // (audio/pending_wav_tags.h) while the file is written.
  void SetTagsOf(const std::string& song);
  // A complete file waits for its song's tags before it can be put in place.
  bool WaitsForTags() const { return complete_ && writer_.is_open() && pending_tags_ != nullptr; }
  // Waits up to `wait` for them; true once they are there, and then the
  // notices of their read are in `notices`.
  bool TagsReady(std::chrono::milliseconds wait, std::vector<std::string>& notices);
  // Samples written into the file by other threads (WavWriter::PlaceAhead).
  // Tags still being read have no size yet: the samples placed stay below
  // the point where the file waits for them (kTagsNeededFrom), far enough
  // below the RIFF limit for any tag.
  std::optional<PlacedSamples> PlaceAhead();
  platform::Status TakePlaced(std::uint64_t bytes) { return writer_.TakePlaced(bytes); }
  // Renames a complete file to its final name and returns that path in
  // `written` and what it holds in `facts`; removes an incomplete one.
  platform::Status Commit(std::string& written, WavFacts& facts);

 private:
  std::string path_;
  Format format_;
  std::shared_ptr<const platform::Folder> folder_;
  // Takes the pending tags into the writer once they are read.
  void TakePendingTags();

  WavWriter writer_;
  std::unique_ptr<PendingWavTags> pending_tags_;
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
