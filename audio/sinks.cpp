/*
 * Delivers decoded 16-bit audio to a WAV file or to the sound device. The file side passes samples
 * to its writer while a tag read may still be pending; the tags are taken in once the file grows
 * large, when TagsReady finds them done, or at Commit. Only a file whose last song reached End
 * successfully is committed. The device side opens its handle at the first Begin, then starts and
 * stops it around each song, with open_ and started_ recording which calls are due.
 */
#include "audio/sinks.h"

#include <mpg123.h>
#include <out123.h>

#include <algorithm>
#include <cstdlib>

#include "audio/messages.h"
#include "audio/output_choice.h"

namespace spinvert::audio {

namespace {

// The libout123 driver named by SPINVERT_AUDIO_OUTPUT, or "default".
std::string DriverLabel() {
  const char* name = std::getenv("SPINVERT_AUDIO_OUTPUT");
  return name != nullptr && *name != '\0' ? name : "default";
}

}  // namespace

// --- WAV file ----------------------------------------------------------------

std::optional<std::pair<long, int>> WavSink::FixedFormat() const {
  if (!writer_.is_open()) return std::nullopt;
  return std::pair<long, int>{writer_.rate(), writer_.channels()};
}

platform::Status WavSink::Begin(long rate, int channels) {
  complete_ = false;
  // A further song goes into the same file. Its rate and channels are not checked here, so the
  // caller must already have matched FixedFormat.
  if (writer_.is_open()) return {};
  return writer_.Create(
      path_, static_cast<int>(rate), channels,
      format_ == Format::kCdAudio ? WavWriter::Format::kCdAudio : WavWriter::Format::kAsWritten,
      folder_);
}

void WavSink::SetTagsOf(const std::string& song) {
  writer_.SetTags(WavTags{});
  pending_tags_ = std::make_unique<PendingWavTags>(song);
}

bool WavSink::TagsReady(std::chrono::milliseconds wait, std::vector<std::string>& notices) {
  if (pending_tags_ == nullptr) return true;
  if (!pending_tags_->Wait(wait)) return false;
  notices = pending_tags_->TakeNotices();
  TakePendingTags();
  return true;
}

std::optional<PlacedSamples> WavSink::PlaceAhead() {
  std::optional<PlacedSamples> placed = writer_.PlaceAhead();
  if (placed && pending_tags_ != nullptr) {
    // The min keeps the unsigned subtraction from wrapping: with 1.5 GiB written at most 0.5 GiB
    // may be placed, and from 2 GiB on the room is 0.
    const std::uint64_t written = std::min(kTagsNeededFrom, writer_.data_bytes());
    placed->room = std::min(placed->room, kTagsNeededFrom - written);
  }
  return placed;
}

void WavSink::TakePendingTags() {
  if (pending_tags_ == nullptr) return;
  writer_.SetTagChunks(pending_tags_->TakeChunks());
  pending_tags_.reset();
}

platform::Status WavSink::Write(std::span<const std::int16_t> samples) {
  // A RIFF file must know its tags' size before its samples near the
  // format's 4 GiB limit (WavWriter::RiffDataLimit); by then, gigabytes
  // later, the read is long over.
  if (pending_tags_ != nullptr && writer_.data_bytes() >= kTagsNeededFrom) TakePendingTags();
  return writer_.Write(samples.data(), samples.size());
}

platform::Status WavSink::End() {
  platform::Status flushed = writer_.Flush();
  // A failed flush leaves the file incomplete, so a later Commit discards it.
  complete_ = flushed.ok() && writer_.is_open();
  return flushed;
}

void WavSink::Abandon() {
  // The song was not decoded to its end: its partial file goes, and its
  // tags are not waited for.
  writer_.Discard();
  pending_tags_.reset();
  complete_ = false;
}

platform::Status WavSink::Commit(std::string& written, WavFacts& facts) {
  // Stays empty unless a file is put in place, which is how the caller tells a discarded file from
  // a written one when the status is no error.
  written.clear();
  if (!writer_.is_open()) return {};
  if (!complete_) {
    writer_.Discard();
    return {};
  }
  const std::string path = writer_.final_path();
  TakePendingTags();
  platform::Status committed = writer_.Commit();
  if (committed.ok()) {
    written = path;
    facts = writer_.facts();
  }
  complete_ = false;
  return committed;
}

// --- sound device ------------------------------------------------------------

DeviceSink::~DeviceSink() {
  // Playback has to stop before the device is closed. The handle itself belongs to the engine and
  // is not deleted.
  Abandon();
  if (open_) out123_close(device_);
}

platform::Status DeviceSink::Begin(long rate, int channels) {
  if (!open_) {
    const std::string drivers = OutputDriversFor(device_);
    if (out123_open(device_, drivers.c_str(), nullptr) != OUT123_OK) {
      return {0, messages::CannotOpenDevice(drivers, out123_strerror(device_))};
    }
    // Set before the start is tried, so if that fails the next Begin does not open the device
    // again.
    open_ = true;
  }
  if (out123_start(device_, rate, channels, MPG123_ENC_SIGNED_16) != OUT123_OK) {
    return {0, messages::CannotOpenDevice(DriverLabel(), out123_strerror(device_))};
  }
  started_ = true;
  return {};
}

platform::Status DeviceSink::Write(std::span<const std::int16_t> samples) {
  auto* bytes = reinterpret_cast<unsigned char*>(const_cast<std::int16_t*>(samples.data()));
  const std::size_t size = samples.size_bytes();
  // libout123 may take a long buffer in several goes.
  for (std::size_t done = 0; done < size;) {
    const std::size_t played = out123_play(device_, bytes + done, size - done);
    // Taking no bytes counts as failure; otherwise the loop would never end.
    if (played == 0) {
      return {0, messages::CannotPlayOnDevice(DriverLabel(), out123_strerror(device_))};
    }
    done += played;
  }
  return {};
}

platform::Status DeviceSink::End() {
  if (started_) {
    // Draining first lets buffered audio play out, where Abandon drops it.
    out123_drain(device_);
    out123_stop(device_);
    started_ = false;
  }
  return {};
}

void DeviceSink::Abandon() {
  if (started_) {
    out123_drop(device_);
    out123_stop(device_);
    started_ = false;
  }
}

void DeviceSink::Pause() {
  if (started_) out123_pause(device_);
}

void DeviceSink::Resume() {
  if (started_) out123_continue(device_);
}

}  // namespace spinvert::audio
