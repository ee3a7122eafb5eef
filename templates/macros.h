// Text templates: a line of text with "%" items that name keywords, such as
//
//   %A,T% - %T,T% (%DF,T%)     ->  The Beatles - Yesterday (2:05)
//
// An item is up to five comma-separated words between two delimiters:
// keyword, alignment (L, R, C or T for "as is"), width, fill character and
// letter case (N unchanged, U upper, L lower, F first letter, C capitals
// after blanks and punctuation). Missing words take the keyword's defaults.
// "%%" gives the delimiter itself, "%65%" the character with code 65,
// "%NL%" a line break and "%TB%" a tab.
//
// Optional parts: "%[%" opens one and "%]%" closes it. What lies between
// is kept only when every keyword item inside it gives a value (nested
// parts count as given), so "%A,T%%[% (%Y,T%)%]%" gives "Artist (1999)"
// or "Artist". No template written before could mean anything else by
// them: "[" and "]" are no keyword, and an unknown keyword was only ever
// copied to the output as written. A "%[%" without its "%]%" and a "%]%"
// without its "%[%" stay as written, and so does a "%[%" nested more than
// 32 deep.
//
// The keywords live in one table of 92 entries, Macros(). Each entry says
// where its value comes from (its Kind): an analysed file, the system, a
// value the expander makes itself, a caller's context, or another template.
// Widths count characters (terminal columns under ScopedColumnWidths),
// and the text is UTF-8 from end to end.
// Items the expander cannot serve (an unknown keyword, a file keyword
// without an analyser, a context keyword without a context) stay in the
// output as written, so a template never fails to expand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace spinvert {

class TMPEGAudio;

// Where an entry's value comes from.
enum TMacroKind : std::uint8_t {
  kMacroFileValue = 0,     // ValueFunc of the analyser; needs an analyser
  kMacroSpecial = 1,       // made by the expander itself
  kMacroSystemValue = 2,   // ValueFunc without argument
  kMacroContextValue = 3,  // ValueFunc of the caller's context number; needs one (non-zero)
  kMacroComposite = 4,     // expansion of SubTemplate
};

// Gives an entry's value in UTF-8 (tag texts converted from ISO-8859-1).
// File values read `analyser`, context values read `context`; system values
// read neither. The expander shows bytes that are not UTF-8 as U+FFFD and
// control characters as escapes ("\n", "\x1B"), so a value never breaks a
// line or reaches a terminal raw.
using TMacroValueFunc =
    std::function<std::string(const TMPEGAudio* analyser, std::int32_t context)>;
// The width in characters of the locale's form of a value (a date or time);
// the default width grows to it when the table's is narrower.
using TMacroWidthFunc = std::function<std::int32_t()>;

// One keyword of the table.
class TMacro {
 public:
  std::string ShortName;
  std::string LongName;
  std::int32_t DefaultWidth = 0;
  char DefaultAlign = 'L';  // 'L', 'R', 'C' or 'T'
  char DefaultCase = 'N';   // 'N', 'U', 'L', 'F' or 'C'
  std::string Description;
  std::string Group;
  std::uint8_t Kind = kMacroFileValue;
  TMacroValueFunc ValueFunc;    // empty for special and composite entries
  std::string SubTemplate;      // template of a composite entry
  TMacroWidthFunc LocaleWidth;  // empty unless the value has a locale form
  // The value reads only the file's name and its tags (ID3v1 block and
  // merged tags), never its audio stream, so it can be given without
  // scanning the file (see NeedsStreamFacts in templates/expander.h).
  bool TagsOnly = false;
};

// An ordered keyword table and the expander that reads it.
class TMacroDefinitions {
 public:
  // Appends an entry and returns its index.
  int Add(std::string short_name, std::string long_name, std::int32_t default_width,
          char default_align, char default_case, std::string description, std::string group,
          std::uint8_t kind, TMacroValueFunc value_func, std::string sub_template,
          TMacroWidthFunc locale_width = {}, bool tags_only = false);

  const TMacro& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  int Count() const { return static_cast<int>(items_.size()); }

  // Index of the entry whose long or short name equals `keyword`, ignoring
  // the case of A-Z; the last match when several entries match; -1 when none.
  int IndexOf(std::string_view keyword) const;

  // Expands every item of `templ`. Text is UTF-8 throughout: alignment,
  // width, fill and case count characters and never split one, and the
  // result is well-formed UTF-8 (bytes of the template that are not UTF-8
  // show as U+FFFD). A delimiter without a closing one ends the
  // text with an error note instead of the rest of the template.
  std::string Expand(std::string_view templ, const TMPEGAudio* analyser,
                     std::int32_t context) const;
  // The value of one item (the text between its delimiters), with its
  // alignment, width, fill and letter case applied.
  std::string ExpandItem(std::string_view item, const TMPEGAudio* analyser,
                         std::int32_t context) const;

  // True when an item of `templ` (or of a composite it names) is a file
  // keyword whose value needs the audio stream scanned: anything but the
  // TagsOnly entries.
  bool NeedsStreamFacts(std::string_view templ) const;

  char Delimiter = '%';

 private:
  struct Run;
  // Expands `templ` from `pos` up to its end, or, inside an optional part
  // (`depth` > 0), up to and past the "%]%" that closes it.
  Run ExpandRun(std::string_view templ, std::size_t& pos, const TMPEGAudio* analyser,
                std::int32_t context, int depth) const;
  // ExpandItem that also tells whether the item gave a value.
  std::string ExpandItemGiven(std::string_view item, const TMPEGAudio* analyser,
                              std::int32_t context, bool& given) const;

  std::vector<TMacro> items_;
  // Upper-cased long and short names to the last entry that has them.
  std::unordered_map<std::string, int> index_;
};

// The shared table of the 92 keywords, built on first use.
const TMacroDefinitions& Macros();

// Cuts `text` at its first zero character, then drops trailing blanks and
// zero characters and leading blanks.
std::string TrimText(std::string_view text);

// A width beyond this counts as this, so a mistyped template cannot ask for
// gigabytes of fill characters.
inline constexpr std::int32_t kMaxItemWidth = 65535;

// While one lives, widths on this thread count terminal columns (wide
// characters two, combining marks none; see analysis/text_columns.h)
// instead of characters: the command line's terminal tables use it.
class ScopedColumnWidths {
 public:
  ScopedColumnWidths();
  ~ScopedColumnWidths();
  ScopedColumnWidths(const ScopedColumnWidths&) = delete;
  ScopedColumnWidths& operator=(const ScopedColumnWidths&) = delete;

 private:
  bool before_;
};

// While one lives, the values of keywords on this thread are made for a
// file name instead of a terminal: their control characters, invisible
// formatting characters and "/" become "_" (NameText) where they would be
// shown as escapes (DisplayText), so only the template's own "/" makes a
// folder; and a keyword that gives nothing takes no room (no width, no
// fill), so "%TR,R,2,0%" never turns a missing track into "00". The
// export's namer uses it.
class ScopedNameValues {
 public:
  ScopedNameValues();
  ~ScopedNameValues();
  ScopedNameValues(const ScopedNameValues&) = delete;
  ScopedNameValues& operator=(const ScopedNameValues&) = delete;

 private:
  bool before_;
};

// The version text the "ProgramVersion" keyword gives.
inline constexpr std::string_view kModuleVersionText = "Audiolyze 1.8";

}  // namespace spinvert
