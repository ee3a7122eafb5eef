// The record an export keeps beside the WAV files of each folder it writes
// to, ".spinvert-sources": one line per WAV written, saying which song it
// was written from, so later runs can tell their own WAV files from any
// other and follow the songs as they change.
//
// A line is eight fields separated by tabs (a "%", tab, CR or LF inside a
// field is written "%25", "%09", "%0D", "%0A"):
//
//   WAV-NAME  SOURCE  SOURCE-SIZE  SOURCE-MTIME-NS  WAV-SIZE  WAV-MTIME-NS  AUDIO  OPTIONS
//
// SOURCE is the song's absolute path; AUDIO is the song's audio
// fingerprint (audio/audio_fingerprint.h, "-" when none was taken) and
// OPTIONS the key of the options the WAV was made with (OptionsKey). Lines
// of six fields (written before the last two existed) are read with both
// unknown. A line holds as long as the WAV it names is there with the size
// and modification time it gives; one that no longer does says nothing.
//
// Runs append whole lines in one write each (O_APPEND), so runs that share
// a folder never mix their lines, and flush the record to the disk before
// the run reports its end; a line cut short by a killed run, or one Spinvert did not
// write, is skipped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"
#include "platform/status.h"

namespace spinvert::audio {

inline constexpr const char* kRecordsName = ".spinvert-sources";
// A record larger than this is not read (a line is about 200 bytes: over
// 300,000 songs in one folder), nor a line longer than kRecordLineLimit.
inline constexpr std::size_t kRecordLimit = 64u << 20;
inline constexpr std::size_t kRecordLineLimit = 64u << 10;

struct ExportRecord {
  std::string wav_name;
  std::string source;  // absolute
  std::int64_t source_size = 0;
  std::int64_t source_modified_ns = 0;
  std::int64_t wav_size = 0;
  std::int64_t wav_modified_ns = 0;
  std::string audio;    // the song's audio fingerprint; "" when unknown
  std::string options;  // OptionsKey of the run; "" when unknown
  bool operator==(const ExportRecord&) const = default;
};

// One line, with its "\n".
std::string FormatRecordLine(const ExportRecord& record);

struct ParsedRecord {
  std::vector<ExportRecord> records;  // in the order of the lines
  std::size_t ignored = 0;            // lines cut short, too long or not a record's
};
ParsedRecord ParseRecord(std::string_view contents);

// The song's path as records keep it: absolute, without "." and "..".
std::string AbsoluteSource(const std::string& source);

// True when `name` is a plain name in a folder: no separator, not "." or
// "..", no NUL.
bool IsPlainName(std::string_view name);

// True when `name` is a name the batch gives a song that wants `wanted`:
// that name or its numbered form "STEM (N).EXT", the stem shortened when
// the number made the name too long.
bool IsNameFor(std::string_view name, std::string_view wanted);

// A short key of the things besides the song that make its WAV and its
// place: two runs with equal keys make the same file from the same song.
std::string OptionsKey(std::string_view text);

// True when the WAV `record` names is in `folder` as the record says.
bool RecordHolds(const platform::Folder& folder, const ExportRecord& record);

}  // namespace spinvert::audio
