// TMPEGAudio: the analyser of one MPEG audio file.
//
// Handing it a path (SetFileName) analyses the file at once: ScanFile skips
// a leading ID3v2 tag, searches for a frame header that a second valid
// header exactly one frame further on confirms (passing over the holes of
// a sparse file without reading them), reads a Xing header for
// variable-bit-rate streams, computes the play time and reads the ID3v1 tag
// at the end of the file. Everything learned lands in the record `Info`;
// IsValid() tells whether it describes a stream.
//
//   TMPEGAudio analyser;
//   analyser.SetFileName("song.mp3");
//   if (analyser.IsValid()) use(analyser.Info.Duration, analyser.GetTitle());
//
// When a scan fails, `ErrorCallback` is asked what to do (Cancel 2, Retry 4,
// Ignore 5; Retry scans again). The core has no user interface: each shell
// installs its own answer as the default for new analysers. One analyser
// runs one scan at a time; it is not shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analysis/audio_file_info.h"
#include "analysis/song_tags.h"

namespace spinvert {

// Answers of an error callback.
enum ErrorAnswer : std::uint16_t { kAnswerCancel = 2, kAnswerRetry = 4, kAnswerIgnore = 5 };

// An input/output failure of a tag operation after the file was opened.
// The message is the standard text for the error ("Disk full", ...).
class IoError : public std::runtime_error {
 public:
  IoError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class TMPEGAudio {
 public:
  using ErrorCallbackFn = std::function<std::uint16_t(const AudioFileInfo&)>;

  // The callback new analysers start with (empty in the core; the window
  // installs its Cancel/Retry/Ignore box, the command-line tool Ignore).
  static void SetDefaultErrorCallback(ErrorCallbackFn callback);
  // Called every 300 bytes of the frame search, and once for a hole of a
  // sparse file that it passes over without reading, so a shell can keep
  // its interface alive; empty by default. The hook returns false to end
  // the running scan (its window closes): ScanFile then returns -1 at once,
  // without the error callback.
  static void SetPumpMessages(std::function<bool()> hook);
  // Runs the hook; false when it asks the scan to end.
  static bool PumpMessages();
  // Expands a template against an analyser; FormatText uses the one
  // installed here. The analyser knows no keywords itself: each shell
  // installs the keyword expander (templates/expander.h) at start-up.
  // Without one, FormattedText stays empty.
  using FormatterFn = std::string (*)(std::string_view templ, const TMPEGAudio* analyser);
  static void SetFormatter(FormatterFn formatter);

  TMPEGAudio();

  AudioFileInfo Info;            // all zero until the first scan
  std::int64_t SearchLimit = 0;  // stop the search past this offset; 0 = whole file
  std::string DefaultArtist = "Unknown Artist";
  std::string DefaultTitle = "Unknown Title";
  bool AutoLoad = true;
  bool Pump = true;  // false: this analyser's frame search never calls PumpMessages
  // True: ScanFile also reads the merged tags that Tags() gives, from the
  // file it has open and the bytes it has read already, for a caller that
  // will ask for them; false: Tags() reads them when first asked.
  bool ReadTagsInScan = false;
  ErrorCallbackFn ErrorCallback;
  // Offset of the first frame of the confirmed pair; FileLength + 1 after an
  // attempt that found no candidate.
  std::int64_t FirstFrameOffset = 0;
  // The file's last change in seconds since 1970 as the scan opened it (the
  // exact time behind Info.FileDate); empty until a scan opened the file.
  std::optional<std::int64_t> FileModified;
  std::string FormatTemplate;
  std::string FormattedText;

  // Stores the path and, with AutoLoad, scans the file (result dropped).
  void SetFileName(std::string_view path);
  const std::string& GetFileName() const { return Info.FileName; }

  // Analyses the file named by Info.FileName. Returns 0 on success, -1 for
  // the scan's own failures, the system's error code when the file cannot be
  // opened, or the error callback's answer. A call made while this analyser
  // is already scanning (from a handler run by the pump) is refused with -1
  // and changes nothing.
  int ScanFile();
  // True while ScanFile runs. SetFileName is ignored meanwhile, so a shell
  // whose pump can re-enter checks this first.
  bool IsScanning() const { return scanning_; }

  // Puts every field of Info to its default and refreshes FormattedText.
  void ResetData();
  bool IsValid() const;

  // Expands FormatTemplate against this analyser into FormattedText
  // through the installed formatter.
  void FormatText();

  std::string ShortFileName() const;
  // FileDate as days since 30 December 1899 with the time of day as the
  // fraction; 0 when there is no valid stamp.
  double FileDateTime() const;

  std::string_view ModeText() const;
  std::string_view LayerText() const;
  std::string_view VersionText() const;
  std::string_view StereoText() const;
  std::string_view CopyrightText(std::string_view yes, std::string_view no) const;
  std::string_view OriginalText(std::string_view yes, std::string_view no) const;
  std::string_view ErrorProtText(std::string_view yes, std::string_view no) const;

  // Tag fields: the getters give the defaults when the file has no tag; the
  // setters change the record only, until SaveTag.
  bool HasTag() const;
  std::string GetTitle() const;
  std::string GetArtist() const;
  std::string_view GetAlbum() const { return Info.Album; }
  std::string_view GetYear() const { return Info.Year; }
  std::string_view GetComment() const { return Info.Comment; }
  std::uint8_t GetGenre() const { return Info.Genre; }
  void SetTitle(std::string_view text);
  void SetArtist(std::string_view text);
  void SetAlbum(std::string_view text);
  void SetYear(std::string_view text);
  void SetComment(std::string_view text);
  void SetGenre(std::uint8_t code);
  std::string_view GenreText() const;

  // The song's ID3v2, APE and ID3v1 tags merged (analysis/song_tags.h),
  // read by the scan with ReadTagsInScan, else from the file on the first
  // call after a scan, and kept until the next one, so an analysis that
  // never asks never reads them. Empty before the first scan. The ID3v1
  // fields above stay the analyser's own.
  const SongTags& Tags() const;
  // Makes `tags` what Tags() gives until the next scan, for a caller that
  // has read them already.
  void SetTags(SongTags tags);
  // Takes the path and reads only what names are made of, without the
  // frame search: the ID3v1 tag at the end of the file (as a scan reads it
  // once it has found the stream) and `tags` as Tags(). Stream facts
  // (duration, rate, length, date) stay at their defaults. A file that
  // cannot be read leaves the tag fields at their defaults.
  void LoadTagsOnly(std::string_view path, SongTags tags);

  // Writes the tag fields to the file, replacing an existing tag, then
  // rescans. -1 when the file does not exist, 0 on success, else the
  // system's code of the failed open (the file is then unchanged). Throws
  // IoError when the file fails after it was opened; the file is left as it
  // was.
  int SaveTag();
  // Cuts an ID3v1 tag off the end of the file, then rescans. Results and
  // failures as SaveTag.
  int DeleteTag();

 private:
  class Scan;
  friend class Scan;

  bool scanning_ = false;
  // Tags() of the file named in tags_path_; cleared by every scan.
  mutable std::optional<SongTags> tags_;
  mutable std::string tags_path_;
};

}  // namespace spinvert
