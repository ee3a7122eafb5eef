// WavWriter: one 16-bit PCM WAV file, written under a temporary name beside
// its final path and put in place only when complete.
//
// The file is RIFF WAVE while it stays below 4 GiB and becomes RF64 by
// itself beyond that (libsndfile's RF64 with automatic downgrade). Writes
// are gathered in a buffer so the disk sees large blocks. Every failure
// comes back as a message naming the final path and the system's reason;
// after a failure the temporary file is already gone.
//
// Used only by the engine's worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sf_private_tag;  // libsndfile's SNDFILE

namespace spinvert::audio {

class WavWriter {
 public:
  WavWriter();
  ~WavWriter();  // discards an unfinished file
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates the temporary file for `final_path`. Returns an empty text on
  // success, else the error message.
  std::string Create(const std::string& final_path, int rate, int channels);

  bool is_open() const { return file_ != nullptr; }
  int rate() const { return rate_; }
  int channels() const { return channels_; }
  const std::string& final_path() const { return final_path_; }
  const std::string& temp_path() const { return temp_path_; }

  // Appends `count` interleaved samples. Empty text or the error message.
  std::string Write(const std::int16_t* samples, std::size_t count);

  // Writes what is buffered to the file. Empty text or the error message.
  std::string Flush();

  // Writes what is buffered, completes the header and renames the file to
  // its final name, replacing an older file. Empty text or the error message.
  std::string Commit();

  // Closes and removes the temporary file (no-op when nothing is open).
  void Discard();

 private:
  struct Io;  // the file descriptor and last system error behind libsndfile

  std::string SystemReason(int fallback_errno) const;

  sf_private_tag* file_ = nullptr;
  std::unique_ptr<Io> io_;
  int rate_ = 0;
  int channels_ = 0;
  std::string final_path_;
  std::string temp_path_;
  std::vector<std::int16_t> buffer_;
};

}  // namespace spinvert::audio
