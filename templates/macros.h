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
// The keywords live in one table of 86 entries, Macros(). Each entry says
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
};

// An ordered keyword table and the expander that reads it.
class TMacroDefinitions {
 public:
  // Appends an entry and returns its index.
  int Add(std::string short_name, std::string long_name, std::int32_t default_width,
          char default_align, char default_case, std::string description, std::string group,
          std::uint8_t kind, TMacroValueFunc value_func, std::string sub_template,
          TMacroWidthFunc locale_width = {});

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

  char Delimiter = '%';

 private:
  std::vector<TMacro> items_;
  // Upper-cased long and short names to the last entry that has them.
  std::unordered_map<std::string, int> index_;
};

// The shared table of the 86 keywords, built on first use.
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
// file name instead of a terminal: their control characters and invisible
// formatting characters become "_" (NameText) where they would be shown as
// escapes (DisplayText). The command line's --name uses it.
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
