// The shared keyword table and the value functions of its entries.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/mpeg_audio.h"
#include "analysis/text_encoding.h"
#include "platform/platform.h"
#include "templates/expander.h"
#include "templates/macros.h"
#include "templates/text_format.h"

namespace spinvert {

namespace {

// Turns template keywords into text. BuildMacros registers the keywords with widths, alignments
// and, for file and system entries, a small value function; Macros builds that table on first use
// and shares it from then on. ExpandTemplate passes a template to the table, which calls the value
// functions with the analyser. The caller's choice for missing tags cannot travel through their
// signature, so it reaches them in a thread-local flag that holds for the length of one expansion.
constexpr std::string_view kGroupFile = "Mpeg audio file";
constexpr std::string_view kGroupSystem = "System";
constexpr std::string_view kGroupSpecial = "Special";
constexpr std::string_view kGroupList = "List data";
constexpr std::string_view kGroupGroup = "Group Data";
constexpr std::string_view kGroupOutput = "Output document";

using FileFn = std::string (*)(const TMPEGAudio&);
using SystemFn = std::string (*)();

// Adapts a plain function of the analyser to the table's callback type. The pointer is
// dereferenced here, so the callback may be invoked only when there is an analyser; the number
// argument is ignored.
TMacroValueFunc OfFile(FileFn fn) {
  return [fn](const TMPEGAudio* analyser, std::int32_t) { return fn(*analyser); };
}
// Neither argument is used, so a system entry gives its value with a null analyser too.
TMacroValueFunc OfSystem(SystemFn fn) {
  return [fn](const TMPEGAudio*, std::int32_t) { return fn(); };
}

// Set while ExpandTemplate runs with MissingTagValue::kEmpty.
thread_local bool missing_tags_empty = false;

// Tag keywords read the merged tags: a value from ID3v2 or APE first, then
// the analyser's own ID3v1 field. A song without a tag of any kind keeps
// the analyser's stand-ins ("Unknown Title", "[notag]", genre "Unknown"),
// unless the expansion asks for empty text; a song with some tag gives
// empty text for a field none of its tags holds.
bool FromId3v2OrApe(TagSource source) {
  // A true result makes the callers return the merged value at once, without testing whether it is
  // empty; other sources send them on to the analyser's own fields.
  return source == TagSource::kId3v2 || source == TagSource::kApe;
}

// The merged text goes out as it is, while `id3v1` is converted from ISO-8859-1, so callers must
// pass that argument unconverted or it would be encoded twice.
std::string TagValue(const TMPEGAudio& a, const TagField& merged, std::string_view id3v1) {
  if (FromId3v2OrApe(merged.source)) return merged.text;
  if (a.HasTag()) return Latin1ToUtf8(missing_tags_empty ? TrimText(id3v1) : std::string(id3v1));
  if (missing_tags_empty || !a.Tags().sources.empty()) return {};
  return Latin1ToUtf8(id3v1);
}

// The view refers to the analyser's own file name rather than a copy. It must not outlive the
// analyser or a change to that name, which is why the functions below build a string before they
// return.
std::string_view NamePart(const TMPEGAudio& a) {
  return platform::FileNamePart(a.Info.FileName);
}

// Value functions give UTF-8: tag fields (and the analyser's defaults that
// stand in for them) are converted from ISO-8859-1; names, dates and
// numbers are the locale's text already.

// The artist and title that a file named "Artist - Title.mp3" carries.
std::string ExtractedArtist(const TMPEGAudio& a) {
  const std::string_view name = NamePart(a);
  // The first hyphen is the split point, with or without blanks around it: "Artist - Title.mp3"
  // gives "Artist " and, trimmed, "Artist". A name without a hyphen gives empty text, which
  // GuessedArtist takes as nothing found.
  const auto dash = name.find('-');
  return dash == std::string_view::npos ? std::string() : TrimText(name.substr(0, dash));
}

// Takes what follows the first hyphen, trims it and cuts the extension: "Artist - Vol. 2.mp3"
// gives "Vol. 2.mp3" and then "Vol. 2". Without a hyphen the result is empty even though the name
// has other text, so GuessedTitle can tell that there was nothing to extract.
std::string ExtractedTitle(const TMPEGAudio& a) {
  const std::string_view name = NamePart(a);
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return {};
  std::string title = TrimText(name.substr(dash + 1));
  // Searching from the end keeps earlier dots in the title; a title without a dot stays whole.
  const auto dot = title.rfind('.');
  if (dot != std::string::npos) title.resize(dot);
  return title;
}

// Tries the merged artist, the analyser's tag field, the part of the file name before the hyphen
// and last the default. When HasTag holds, whatever GetArtist gives is final and the file name is
// not consulted. Unlike TagValue this does not look at the list of sources, so a song whose tags
// lack an artist can still get the extracted or default one.
std::string GuessedArtist(const TMPEGAudio& a) {
  if (const TagField& merged = a.Tags().artist; FromId3v2OrApe(merged.source)) {
    return merged.text;
  }
  if (a.HasTag()) return Latin1ToUtf8(a.GetArtist());
  std::string artist = ExtractedArtist(a);
  // Under the empty choice an empty extraction is returned as it is, so the caller sees that
  // nothing was found instead of receiving the default.
  if (!artist.empty() || missing_tags_empty) return artist;
  return Latin1ToUtf8(a.DefaultArtist);
}

// Follows the same order as GuessedArtist, with the text after the hyphen as the file name's
// contribution. Keep the two in step, because GuessedArtistTitle joins their results.
std::string GuessedTitle(const TMPEGAudio& a) {
  if (const TagField& merged = a.Tags().title; FromId3v2OrApe(merged.source)) return merged.text;
  if (a.HasTag()) return Latin1ToUtf8(a.GetTitle());
  std::string title = ExtractedTitle(a);
  if (!title.empty() || missing_tags_empty) return title;
  return Latin1ToUtf8(a.DefaultTitle);
}

std::string FileName(const TMPEGAudio& a) {
  return std::string(NamePart(a));
}

// The short name comes as a path, so it is cut to its last part just like the long one.
std::string FileNameShort(const TMPEGAudio& a) {
  return std::string(platform::FileNamePart(a.ShortFileName()));
}

// Up to and including the last separator.
std::string FilePath(const TMPEGAudio& a) {
  const std::string& path = a.Info.FileName;
  // The name is the tail of the path, so dropping its length leaves the directory with its
  // separator: "music/a.mp3" has 11 characters, the name 5, and the first 6 are "music/". A bare
  // name gives empty text. FilePathName depends on the kept separator, as it joins path and name
  // with nothing between.
  return path.substr(0, path.size() - NamePart(a).size());
}

std::string VolumeLabel(const TMPEGAudio& a) {
  return std::string(platform::FileNamePart(a.Info.VolumeLabel.view()));
}

// The format settings are fetched at each call and not stored in the table, which is built only
// once.
std::string FileDate(const TMPEGAudio& a) {
  return ShortDateText(DecodeDateTime(a.FileDateTime()), *CurrentFormatSettings());
}
// Takes no format settings, so the text has the same shape under any locale and sorts by time.
std::string FileDateTimeForSort(const TMPEGAudio& a) {
  return SortableDateTimeText(DecodeDateTime(a.FileDateTime()));
}
std::string FileTime(const TMPEGAudio& a) {
  return LongTimeText(DecodeDateTime(a.FileDateTime()), *CurrentFormatSettings());
}

// Takes the value as a fraction so that callers need no floating point: DurationMinutes passes
// seconds over 60 with one decimal, and 90 seconds stand for 1.5. The `true` asks FormatFraction
// for thousands separators.
std::string Grouped(std::int64_t numerator, std::int64_t denominator, int decimals) {
  return FormatFraction(numerator, denominator, decimals, true, *CurrentFormatSettings());
}
// As Grouped but without thousands separators: LengthMB passes bytes over 1048576, so 1572864
// bytes stand for 1.5.
std::string Fixed(std::int64_t numerator, std::int64_t denominator, int decimals) {
  return FormatFraction(numerator, denominator, decimals, false, *CurrentFormatSettings());
}

std::string Title(const TMPEGAudio& a) {
  return TagValue(a, a.Tags().title, a.GetTitle());
}
std::string Artist(const TMPEGAudio& a) {
  return TagValue(a, a.Tags().artist, a.GetArtist());
}
std::string Album(const TMPEGAudio& a) {
  return TagValue(a, a.Tags().album, a.Info.Album);
}
std::string Year(const TMPEGAudio& a) {
  return TagValue(a, a.Tags().year, a.Info.Year);
}
std::string Comment(const TMPEGAudio& a) {
  return TagValue(a, a.Tags().comment, a.Info.Comment);
}
std::string Genre(const TMPEGAudio& a) {
  const bool none = missing_tags_empty && a.Info.Genre == kNoGenre;
  return TagValue(a, a.Tags().genre, none ? std::string_view() : a.GenreText());
}
// Reads the analyser's own genre number, so neither a merged genre nor the choice for missing tags
// changes it.
std::string GenreNr(const TMPEGAudio& a) {
  return std::to_string(a.Info.Genre);
}
// Works from the merged number and not its text, so a track stored as "3/12" gives "3"; a merged
// number of 0 gives empty text.
std::string Track(const TMPEGAudio& a) {
  const TagNumber& merged = a.Tags().track;
  if (FromId3v2OrApe(merged.source)) {
    return merged.number != 0 ? std::to_string(merged.number) : std::string();
  }
  const std::string id3v1 =
      missing_tags_empty && a.Info.Track == 0 ? std::string() : std::to_string(a.Info.Track);
  // The merged sources were dealt with above, so a blank field is passed and TagValue decides
  // between the analyser's number and empty text.
  return TagValue(a, {}, id3v1);
}

// Numbers of a pair ("3/12") that only ID3v2 and APE hold: empty when absent.
std::string NumberText(unsigned number) {
  return number != 0 ? std::to_string(number) : std::string();
}
// Reads the merged tags directly because the analyser has no field of its own to fall back on; the
// choice for missing tags therefore makes no difference.
std::string AlbumArtist(const TMPEGAudio& a) {
  return a.Tags().album_artist.text;
}
std::string Disc(const TMPEGAudio& a) {
  return NumberText(a.Tags().disc.number);
}
std::string DiscTotal(const TMPEGAudio& a) {
  return NumberText(a.Tags().disc.total);
}
std::string TrackTotal(const TMPEGAudio& a) {
  return NumberText(a.Tags().track.total);
}
std::string Compilation(const TMPEGAudio& a) {
  return a.Tags().compilation.text;
}
// The date part of the year field: "2021-03-04" of "2021-03-04T10:30".
std::string DateOfTag(const TMPEGAudio& a) {
  std::string date = Year(a);
  // Without a 'T' find returns npos, and min then keeps the whole text, so "2021" stays "2021".
  // Resizing to npos itself would throw.
  date.resize(std::min(date.size(), date.find('T')));
  return date;
}

std::string Duration(const TMPEGAudio& a) {
  return std::to_string(a.Info.Duration);
}
std::string DurationComma(const TMPEGAudio& a) {
  return Grouped(a.Info.Duration, 1, 0);
}
std::string DurationMinutes(const TMPEGAudio& a) {
  return Grouped(a.Info.Duration, 60, 1);
}
std::string DurationForm(const TMPEGAudio& a) {
  return MinutesSecondsText(a.Info.Duration, *CurrentFormatSettings());
}

std::string Length(const TMPEGAudio& a) {
  return std::to_string(a.Info.FileLength);
}
std::string LengthComma(const TMPEGAudio& a) {
  return Grouped(a.Info.FileLength, 1, 0);
}
std::string LengthKB(const TMPEGAudio& a) {
  // Integer division drops the remainder, so 2047 bytes give "1". LengthKBComma leaves the
  // rounding to FormatFraction instead.
  return std::to_string(a.Info.FileLength / 1024);
}
std::string LengthKBComma(const TMPEGAudio& a) {
  return Grouped(a.Info.FileLength, 1024, 0);
}
std::string LengthMB(const TMPEGAudio& a) {
  return Fixed(a.Info.FileLength, 1048576, 1);
}

std::string Version(const TMPEGAudio& a) {
  return std::string(a.VersionText());
}
std::string Layer(const TMPEGAudio& a) {
  return std::string(a.LayerText());
}
std::string LayerNr(const TMPEGAudio& a) {
  return std::to_string(a.Info.Layer);
}
std::string SampleRate(const TMPEGAudio& a) {
  return std::to_string(a.Info.SampleRate);
}
std::string SampleRateKHz(const TMPEGAudio& a) {
  return Fixed(a.Info.SampleRate, 1000, 1);
}
std::string BitRate(const TMPEGAudio& a) {
  // A bit rate of -1 marks a variable rate and must be tested before the number is printed, or the
  // template would show "-1".
  return a.Info.BitRate == -1 ? std::string("VBR") : std::to_string(a.Info.BitRate);
}
std::string ErrorProt(const TMPEGAudio& a) {
  return std::string(a.ErrorProtText("Yes", "No"));
}
// The negative case is one blank and not empty text, so the mark takes one character either way
// and columns stay aligned. The other mark functions do the same.
std::string ErrorProtMark(const TMPEGAudio& a) {
  return std::string(a.ErrorProtText("*", " "));
}
std::string Copyright(const TMPEGAudio& a) {
  return std::string(a.CopyrightText("Yes", "No"));
}
std::string CopyrightMark(const TMPEGAudio& a) {
  return std::string(a.CopyrightText("*", " "));
}
std::string Original(const TMPEGAudio& a) {
  return std::string(a.OriginalText("Yes", "No"));
}
std::string OriginalMark(const TMPEGAudio& a) {
  return std::string(a.OriginalText("*", " "));
}
std::string Mode(const TMPEGAudio& a) {
  return std::string(a.ModeText());
}
std::string Stereo(const TMPEGAudio& a) {
  return std::string(a.StereoText());
}

// Widths of the locale's short date and long time forms, in characters.
std::int32_t ShortDateWidth() {
  return CurrentFormatSettings()->short_date_width;
}
std::int32_t LongTimeWidth() {
  return CurrentFormatSettings()->long_time_width;
}

std::string ProgramVersion() {
  return std::string(kModuleVersionText);
}
std::string CurrentDate() {
  return ShortDateText(CurrentDateTime(), *CurrentFormatSettings());
}
std::string CurrentTime() {
  return LongTimeText(CurrentDateTime(), *CurrentFormatSettings());
}

// Fills the table through local helpers, one for each kind of entry, which fix its group, its kind
// and whether it has a value function. The helpers refer to `t` but are not stored; the callbacks
// that are stored capture just a function pointer, so the finished table can be returned. Append
// new entries at the end so that earlier ones keep their places, and give them unused short names,
// since a repeated one hides the earlier entry from look-up.
TMacroDefinitions BuildMacros() {
  TMacroDefinitions t;
  // `locale_width` is for values whose length depends on the format settings; without it the fixed
  // `width` stands alone. Entries added here are not marked tags_only, so use this helper for
  // values that need the stream or the file's own attributes.
  const auto file = [&t](const char* short_name, const char* long_name, std::int32_t width,
                         char align, const char* description, FileFn fn,
                         TMacroWidthFunc locale_width = {}) {
    t.Add(short_name, long_name, width, align, 'N', description, std::string(kGroupFile),
          kMacroFileValue, OfFile(fn), {}, std::move(locale_width));
  };
  // A file entry whose value reads only the name and the tags.
  const auto tag = [&t](const char* short_name, const char* long_name, std::int32_t width,
                        char align, const char* description, FileFn fn) {
    // The mark says that a load of name and tags is enough for this value. Register a function
    // here only if it reads nothing else: one that used the duration or bit rate would be expanded
    // without the scan it needs.
    t.Add(short_name, long_name, width, align, 'N', description, std::string(kGroupFile),
          kMacroFileValue, OfFile(fn), {}, {}, /*tags_only=*/true);
  };
  const auto system = [&t](const char* short_name, const char* long_name, std::int32_t width,
                           char align, const char* description, SystemFn fn,
                           TMacroWidthFunc locale_width = {}) {
    t.Add(short_name, long_name, width, align, 'N', description, std::string(kGroupSystem),
          kMacroSystemValue, OfSystem(fn), {}, std::move(locale_width));
  };
  const auto special = [&t](const char* short_name, const char* long_name, std::int32_t width,
                            const char* description) {
    // No value function is stored, so the entry supplies only its kind, names, width and
    // description.
    t.Add(short_name, long_name, width, 'L', 'N', description, std::string(kGroupSpecial),
          kMacroSpecial, nullptr, {});
  };
  const auto composite = [&t](const char* short_name, const char* long_name, std::int32_t width,
                              const char* description, const char* sub_template) {
    // The value is described by `sub_template`, itself a template over other keywords, so a change
    // to one of those keywords shows in the composite as well.
    t.Add(short_name, long_name, width, 'L', 'N', description, std::string(kGroupFile),
          kMacroComposite, nullptr, sub_template);
  };
  // Context entries: their values come from a caller's list, group or output
  // document; no value function is registered for them here.
  const auto context = [&t](const char* short_name, const char* long_name, std::string_view group,
                            std::int32_t width, char align, const char* description) {
    t.Add(short_name, long_name, width, align, 'N', description, std::string(group),
          kMacroContextValue, nullptr, {});
  };

  // The name and path need no scan and go through `tag`; the short name and volume label go
  // through `file`, as they are not part of the name and tags.
  tag("FN", "FileName", 40, 'L', "MPEG audio file name (without path)", FileName);
  file("FNS", "FileNameShort", 40, 'L', "MPEG audio file name in short (8.3) form", FileNameShort);
  tag("FP", "FilePath", 40, 'L', "MPEG audio file path (without file name)", FilePath);
  file("VL", "VolumeLabel", 11, 'L', "Label of the volume holding the file", VolumeLabel);
  tag("T", "Title", 30, 'L', "Title from TAG", Title);
  tag("ET", "ExtractedTitle", 30, 'L', "Title extracted from file name (after the '-')",
      ExtractedTitle);
  tag("GT", "GuessedTitle", 30, 'L', "Title guessed from TAG or from file name", GuessedTitle);
  // The 10 is the fixed width, while ShortDateWidth supplies the one for the locale's date form.
  file("FD", "FileDate", 10, 'L', "File date", FileDate, ShortDateWidth);
  // Needs no width function: four digits for the year and two each for month, day, hour, minute
  // and second make 14 under any locale.
  file("FDTFS", "FileDateTimeForSort", 14, 'L',
       "File Date time formated for sorting (yyyymmddhhmmss).", FileDateTimeForSort);
  file("FT", "FileTime", 11, 'L', "File time", FileTime, LongTimeWidth);
  tag("A", "Artist", 30, 'L', "Artist from TAG", Artist);
  tag("EA", "ExtractedArtist", 30, 'L', "Artist extracted from file name (before the '-')",
      ExtractedArtist);
  tag("GA", "GuessedArtist", 30, 'L', "Artist guessed from TAG or from file name", GuessedArtist);
  tag("ALB", "Album", 35, 'L', "Album from TAG", Album);
  tag("Y", "Year", 4, 'L', "Year from TAG", Year);
  tag("CMNT", "Comment", 30, 'L', "Comment from TAG", Comment);
  tag("G", "Genre", 25, 'L', "Genre name from TAG", Genre);
  tag("GNR", "GenreNr", 3, 'R', "Genre number from TAG", GenreNr);
  tag("TR", "Track", 3, 'R', "Track number from TAG", Track);
  file("D", "Duration", 8, 'R', "Duration in seconds", Duration);
  file("DC", "DurationComma", 10, 'R', "Duration in seconds with thousands separators",
       DurationComma);
  file("DM", "DurationMinutes", 7, 'R', "Duration in minutes", DurationMinutes);
  file("DMC", "DurationMinutesComma", 9, 'R', "Duration in minutes with thousands separators",
       DurationMinutes);
  file("DF", "DurationForm", 8, 'R', "Duration as minutes and seconds (m:ss)", DurationForm);
  file("L", "Length", 12, 'R', "File length in bytes", Length);
  file("LC", "LengthComma", 15, 'R', "File length in bytes with thousands separators", LengthComma);
  file("LK", "LengthKB", 9, 'R', "File length in KB", LengthKB);
  file("LKC", "LengthKBComma", 11, 'R', "File length in KB with thousands separators",
       LengthKBComma);
  file("LM", "LengthMB", 9, 'R', "File length in MB", LengthMB);
  file("V", "Version", 3, 'L', "MPEG version (1.0, 2.0, 2.5)", Version);
  file("LY", "Layer", 3, 'L', "MPEG layer (I, II, III)", Layer);
  file("LYN", "LayerNr", 1, 'L', "MPEG layer number (1, 2, 3)", LayerNr);
  file("SR", "SampleRate", 5, 'R', "Sample rate in Hz", SampleRate);
  file("SRK", "SampleRateKHz", 4, 'R', "Sample rate in kHz", SampleRateKHz);
  file("BR", "BitRate", 3, 'R', "Bit rate in kbit/s (VBR for variable bit rate)", BitRate);
  file("EP", "ErrorProt", 3, 'L', "Error protection (Yes/No)", ErrorProt);
  file("EP*", "ErrorProt*", 1, 'L', "Error protection (*)", ErrorProtMark);
  file("C", "Copyright", 3, 'L', "Copyrighted (Yes/No)", Copyright);
  file("C*", "Copyright*", 1, 'L', "Copyrighted (*)", CopyrightMark);
  file("O", "Original", 3, 'L', "Original (Yes/No)", Original);
  file("O*", "Original*", 3, 'L', "Original (*)", OriginalMark);
  file("M", "Mode", 12, 'L', "Channel mode", Mode);
  file("S", "Stereo", 6, 'L', "Stereo or Mono", Stereo);

  // The width is taken from the version text itself, so a longer version needs no change here.
  system("PV", "ProgramVersion", static_cast<std::int32_t>(kModuleVersionText.size()), 'L',
         "Program version", ProgramVersion);
  system("CD", "CurrentDate", 10, 'R', "Current date", CurrentDate, ShortDateWidth);
  system("CT", "CurrentTime", 8, 'R', "Current time", CurrentTime, LongTimeWidth);

  special("NL", "NewLine", 2, "New line");
  special("#", "SoftNewLine", 2, "Soft Newline, not used in output document");
  special("TB", "Tab", 1, "Tab character");
  // The name is a pattern for the list of keywords: a template has the decimal digits in its
  // place.
  special("nnn", "nnn", 1, "Character ASCII code (enter decimal value)");
  // The empty name is what lies between two adjacent percent signs, so a template writes "%%" for
  // one.
  special("", "", 1, "Percent sign (%)");

  // The "%%" in the middle closes one item and opens the next; it is not the percent sign entry.
  // No separator is written because FilePath keeps its own.
  composite("FPN", "FilePathName", 80, "MPEG audio file path and name", "%FP,T%%FN,T%");
  // The " - " is literal text of the sub-template and does not depend on whether either half was
  // found.
  composite("GAT", "GuessedArtistTitle", 80, "Artist and title guessed from TAG or file name",
            "%GA,T% - %GT,T%");

  context("FPR", "FilePathRelative", kGroupList, 40, 'L',
          "MPEG audio file path relative to output document (without file name)");
  context("N", "No", kGroupList, 6, 'R', "Number of the file in the list");
  context("FC", "FileCount", kGroupList, 6, 'R', "Number of files in the list");
  context("FCC", "FileCountComma", kGroupList, 7, 'R',
          "Number of files in the list with thousands separators");
  context("GN", "GroupNo", kGroupGroup, 6, 'R', "Number of the group");
  context("GFN", "GroupFileNo", kGroupGroup, 6, 'R', "Number of the file in its group");
  context("GFC", "GroupFileCount", kGroupGroup, 6, 'R', "Number of files in the group");
  context("GFCC", "GroupFileCountComma", kGroupGroup, 7, 'R',
          "Number of files in the group with thousands separators");
  context("AC", "ArtistCount", kGroupList, 6, 'R', "Number of artists in the list");
  context("GC", "GroupCount", kGroupList, 6, 'R', "Number of groups in the list");
  context("GD", "GroupDuration", kGroupGroup, 8, 'R', "Duration of the group in seconds");
  context("GDC", "GroupDurationComma", kGroupGroup, 10, 'R',
          "Duration of the group in seconds with thousands separators");
  context("GDM", "GroupDurationMinutes", kGroupGroup, 7, 'R', "Duration of the group in minutes");
  context("GDMC", "GroupDurationMinutesComma", kGroupGroup, 9, 'R',
          "Duration of the group in minutes with thousands separators");
  context("GDF", "GroupDurationForm", kGroupGroup, 8, 'R',
          "Duration of the group as minutes and seconds");
  context("GL", "GroupLength", kGroupGroup, 12, 'R', "Length of the group's files in bytes");
  context("GLC", "GroupLengthComma", kGroupGroup, 15, 'R',
          "Length of the group's files in bytes with thousands separators");
  context("GLK", "GroupLengthKB", kGroupGroup, 9, 'R', "Length of the group's files in KB");
  // Shares its short name with the entry above; a look-up of "GLK" finds this one.
  context("GLK", "GroupLengthKBComma", kGroupGroup, 11, 'R',
          "Length of the group's files in KB with thousands separators");
  context("GLM", "GroupLengthMB", kGroupGroup, 9, 'R', "Length of the group's files in MB");
  context("DS", "DurationSum", kGroupList, 8, 'R', "Duration of all files in seconds");
  context("DSC", "DurationSumComma", kGroupList, 10, 'R',
          "Duration of all files in seconds with thousands separators");
  context("DSM", "DurationSumMinutes", kGroupList, 7, 'R', "Duration of all files in minutes");
  context("DSMC", "DurationSumMinutesComma", kGroupList, 9, 'R',
          "Duration of all files in minutes with thousands separators");
  context("DSF", "DurationSumForm", kGroupList, 8, 'R',
          "Duration of all files as minutes and seconds");
  context("LS", "LengthSum", kGroupList, 12, 'R', "Length of all files in bytes");
  context("LSC", "LengthSumComma", kGroupList, 15, 'R',
          "Length of all files in bytes with thousands separators");
  context("LKS", "LengthKBSum", kGroupList, 9, 'R', "Length of all files in KB");
  context("LKSC", "LengthKBSumComma", kGroupList, 11, 'R',
          "Length of all files in KB with thousands separators");
  context("LMS", "LengthMBSum", kGroupList, 9, 'R', "Length of all files in MB");
  context("OD", "OutputDoc", kGroupOutput, 40, 'L', "Name of the output document");
  context("OP", "OutputPath", kGroupOutput, 40, 'L', "Path of the output document");
  context("TN", "TemplateName", kGroupOutput, 40, 'L', "Name of the template");

  // Tag fields beyond the ID3v1 block's, after the original table so its
  // entries keep their places. Empty when no ID3v2 or APE tag holds them.
  tag("AA", "AlbumArtist", 30, 'L', "Album artist from TAG (TPE2)", AlbumArtist);
  tag("DN", "Disc", 3, 'R', "Disc number from TAG (TPOS)", Disc);
  // Disc and DiscTotal split one field: "2/3" gives 2 and 3, and a missing total gives empty text.
  tag("DNT", "DiscTotal", 3, 'R', "Number of discs from TAG (TPOS n/m)", DiscTotal);
  tag("TRT", "TrackTotal", 3, 'R', "Number of tracks from TAG (TRCK n/m)", TrackTotal);
  tag("CMP", "Compilation", 1, 'L', "1 when TAG marks a compilation (TCMP), else empty",
      Compilation);
  tag("DA", "Date", 10, 'L', "Date from TAG without the time (TDRC: 2021-03-04)", DateOfTag);
  return t;
}

}  // namespace

// Sets the flag for the tag functions, expands and puts the former value back. Restoring that
// value, and not simply clearing the flag, lets a nested expansion make its own choice without
// changing the one around it. Other threads have their own flag. An empty template returns before
// the table is touched.
std::string ExpandTemplate(std::string_view templ, const TMPEGAudio* analyser,
                           MissingTagValue missing) {
  if (templ.empty()) return {};
  const bool before = missing_tags_empty;
  missing_tags_empty = missing == MissingTagValue::kEmpty;
  // The text must be complete before the flag is put back, because the tag functions read the flag
  // while Expand runs.
  std::string text = Macros().Expand(templ, analyser, 0);
  missing_tags_empty = before;
  return text;
}

// Needs just the template's text and the table, so a caller can ask before loading a song and
// choose the cheaper load.
bool NeedsStreamFacts(std::string_view templ) {
  return Macros().NeedsStreamFacts(templ);
}

// The local static is built by the first call, once even if several threads arrive together, and
// does not depend on the order in which other globals are initialised. Callers share this one
// const table and may keep the reference for as long as the program runs.
const TMacroDefinitions& Macros() {
  static const TMacroDefinitions table = BuildMacros();
  return table;
}

}  // namespace spinvert
