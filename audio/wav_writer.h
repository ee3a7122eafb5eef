// WavWriter: one 16-bit PCM WAV file, written under a temporary name beside
// its final path and put in place only when complete.
//
// A song whose samples fit in a RIFF file gets the plain PCM layout every
// reader opens: format tag 1, a 16-byte "fmt " chunk and "data" at byte 36,
// a 44-byte header in all. Only more than 4 GiB of samples need RF64
// (EBU Tech 3306): every file starts as plain RIFF, and one whose samples
// pass the RIFF limit is turned into RF64 in place at that moment: the
// samples move up by the size difference of the two headers and libsndfile
// continues behind its own RF64 header. So the container follows from the
// samples written alone, never from a length guessed in advance.
// Writes are gathered in a buffer so the disk sees large blocks. Every
// failure comes back as a message naming the final path and the system's
// reason; after a failure the temporary file is already gone.
//
// While a file is written it has a hidden name in the target folder,
// ".NAME.PID-N.part"; RemoveStalePartFiles clears those that a killed
// process left behind.
//
// In the audio-CD format (Format::kCdAudio) the file is 44,100 Hz stereo
// whatever is written to it: other rates go through a Resampler (libsoxr,
// very high quality) and mono is copied to both channels; rate() and
// channels() still describe what the caller writes.
//
// Tags (SetTags) go after the samples: Commit appends the LIST/INFO and
// "id3 " chunks once libsndfile has closed the file and sets the RIFF size
// (or the RF64 ds64 size) to cover them. libsndfile 1.2 would place a
// LIST/INFO chunk after the data itself (sf_set_string after the first
// write), but it writes no "id3 " chunk, so both are appended here, in one
// place. The tag bytes count against the RIFF limit, so a file turns into
// RF64 before samples and tags together pass it. One case cannot take them:
// a song expected near the limit (reserved RF64) that libsndfile turned
// back into RIFF for ending just below it, with no room left for the tags;
// that file is written bare.
//
// A WavWriter is used only by the engine's worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/wav_tags.h"
#include "platform/folder.h"
#include "platform/status.h"

struct sf_private_tag;  // libsndfile's SNDFILE

namespace spinvert::audio {

// Bytes of samples a RIFF file can hold: its 32-bit size field also counts
// the 36 header bytes that follow it.
inline constexpr std::uint64_t kRiffDataLimit = 0xFFFFFFFFu - 36;

// The hidden name of a WAV in progress beside its final name `final_name`,
// written by process `pid`.
std::string PartFileName(std::string_view final_name, std::int64_t pid, unsigned serial);

// The process id in a name that PartFileName makes; empty for every other name.
std::optional<std::int64_t> PartFileOwner(std::string_view file_name);

// Removes the part files in `folder` whose writing process no longer
// exists, and nothing else. Returns how many it removed; a file that cannot
// be removed is left alone. A part file's final name may itself be a part
// file's name (a batch holds a finished song under one until its name is
// decided); those go too.
int RemoveStalePartFiles(const std::string& folder);
// The same in an open folder; links there are never followed or removed.
int RemoveStalePartFiles(const platform::Folder& folder);

// What a finished WAV file holds, as its header says.
struct WavFacts {
  std::int64_t frames = 0;  // sample frames (samples per channel)
  int rate = 0;
  int channels = 0;
};

// Reads the header of the WAV (or RF64) file at `path`; empty when it
// cannot be read as one.
std::optional<WavFacts> ReadWavFacts(const std::string& path);

class Resampler;

// Where other threads write samples straight into a WAV file
// (WavWriter::PlaceAhead): the file's descriptor, for positioned writes
// only; the file offset of the next sample byte the writer takes; and how
// many bytes of samples may follow before the file would turn into RF64.
struct PlacedSamples {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t room = 0;
};

class WavWriter {
 public:
  enum class Format {
    kAsWritten,  // the rate and channels of the samples given
    kCdAudio,    // 44,100 Hz, 16-bit, stereo
  };

  // `riff_data_limit` is where a plain RIFF file turns into RF64; tests
  // lower it to see the change without writing 4 GiB.
  explicit WavWriter(std::uint64_t riff_data_limit = kRiffDataLimit);
  ~WavWriter();  // discards an unfinished file
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates the temporary file for `final_path`. A failure's text is the
  // message to report. The file is made, renamed and removed
  // in `folder` when given (the folder of `final_path`, opened without
  // following links below an output folder), else in the folder
  // `final_path` names.
  platform::Status Create(const std::string& final_path, int rate, int channels,
                          Format format = Format::kAsWritten,
                          std::shared_ptr<const platform::Folder> folder = nullptr);

  // The tags of the files created from now on (an empty WavTags: none).
  // Call it before Create; they stay until the next call.
  void SetTags(const WavTags& tags);
  // The same, releasing the cover's bytes of `tags` as they are rendered.
  void SetTags(WavTags&& tags);
  // Tag chunks rendered already (RenderWavTagChunks).
  void SetTagChunks(std::vector<unsigned char>&& chunks) { tag_chunks_ = std::move(chunks); }
  // Sample bytes written so far.
  std::uint64_t data_bytes() const { return data_bytes_; }

  bool is_open() const { return file_ != nullptr; }
  // The format of the samples given to Write.
  int rate() const { return rate_; }
  int channels() const { return channels_; }
  // The format of the file.
  int file_rate() const { return file_rate_; }
  int file_channels() const { return file_channels_; }
  const std::string& final_path() const { return final_path_; }
  // What the file holds so far (after Commit: what it holds in the end).
  WavFacts facts() const;
  const std::string& temp_path() const { return temp_path_; }

  // Appends `count` interleaved samples.
  platform::Status Write(const std::int16_t* samples, std::size_t count);

  // Writes what is buffered to the file.
  platform::Status Flush();

  // Lets other threads write samples that follow into the file
  // themselves, with positioned writes from the place returned on (up to
  // its room), while Write goes on below them; empty when samples would not
  // lie there as written (the file converts them, or it is RF64 already).
  // Samples written in place count once TakePlaced takes them; those never
  // taken are cut off by Commit. The writes in place must be over before
  // TakePlaced, Commit or Discard.
  std::optional<PlacedSamples> PlaceAhead();
  // Counts the next `bytes` of samples, written in place right after
  // everything given to Write, as written.
  platform::Status TakePlaced(std::uint64_t bytes);

  // Writes what is buffered, completes the header and renames the file to
  // its final name, replacing an older file.
  platform::Status Commit();

  // Closes and removes the temporary file (no-op when nothing is open).
  void Discard();

 private:
  struct Io;  // the file descriptor and last system error behind libsndfile

  enum class Container { kRiff, kRf64 };

  // The error libsndfile's I/O met, else `fallback_errno`.
  int SystemCode(int fallback_errno) const;
  // Failures with their message; a failed write or finish also discards
  // the temporary file.
  platform::Status FailCreate(int code, const std::string& reason) const;
  platform::Status FailWrite(int code);
  platform::Status FailFinish(int code);
  platform::Status Append(const std::int16_t* samples, std::size_t count);
  // Resampled and two-channel samples of `samples` into converted_.
  void Convert(const std::int16_t* samples, std::size_t count);
  platform::Status ConvertToRf64();
  // Has libsndfile count the next `bytes` of samples, already in the file
  // at its position, as written; false when it did not.
  bool CountInPlace(std::uint64_t bytes);
  // Appends tag_chunks_ to the closed file and updates its size field.
  // 0 or the system's error.
  int AppendTags();
  // Sample bytes a RIFF file can hold beside the tags.
  std::uint64_t RiffDataLimit() const;

  const std::uint64_t riff_data_limit_;
  Container container_ = Container::kRiff;
  std::uint64_t data_offset_ = 0;  // where the samples start in the file
  std::uint64_t data_bytes_ = 0;   // sample bytes handed to libsndfile
  bool placed_ = false;            // PlaceAhead gave out a place since Create
  sf_private_tag* file_ = nullptr;
  std::unique_ptr<Io> io_;
  int rate_ = 0;
  int channels_ = 0;
  int file_rate_ = 0;
  int file_channels_ = 0;
  std::unique_ptr<Resampler> resampler_;  // kCdAudio at another rate
  std::vector<std::int16_t> converted_;
  std::string final_path_;
  std::string temp_path_;
  std::shared_ptr<const platform::Folder> folder_;  // where the file is made and renamed
  std::string temp_name_;                           // its name in folder_
  std::vector<std::int16_t> buffer_;
  std::vector<unsigned char> tag_chunks_;  // appended after "data" by Commit
};

}  // namespace spinvert::audio
