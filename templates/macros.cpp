/*
 * Turns a template with delimited items into UTF-8 text, using a keyword table that Add fills and
 * IndexOf searches. Expand repairs the template and passes it to ExpandRun, which copies plain
 * text, recurses into optional parts and sends other items to ExpandItemGiven. That method finds
 * the value, applies letter case and then width, and reports whether a value was given, which
 * decides if an optional part stays. Composite entries go back through ExpandRun with their own
 * template. Two thread-local flags, held by the scoped classes, change how values are escaped and
 * widths counted, so a scope must live on the expanding thread.
 */
#include "templates/macros.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "analysis/text_columns.h"
#include "analysis/text_encoding.h"

namespace spinvert {

namespace {

// Set while a ScopedColumnWidths lives on this thread.
thread_local bool column_widths = false;
// Set while a ScopedNameValues lives on this thread.
thread_local bool name_values = false;

// A keyword's value as the expansion's reader gets it: escaped for a
// terminal, or with "_" for what a file name must not hold.
std::string ValueText(std::string_view value) {
  if (!name_values) return DisplayText(value);
  std::string text = NameText(value);
  // Works on the value alone, before it joins the template's text: a value "1/12" becomes "1_12",
  // while a slash written in the template stays.
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

constexpr std::string_view kNoEndError = "<<<ERROR!!! No end of item definition!>>>";

// Optional parts nest this deep at most; a deeper "%[%" stays as written,
// so no template can exhaust the stack.
constexpr int kMaxOptionalDepth = 32;

// Bytes of multi-byte UTF-8 characters lie outside a-z, so this can run over UTF-8 text byte by
// byte without damage.
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperAscii(c);
  return result;
}

// A whole number in 32 bits with an optional sign; empty otherwise.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus, so the plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "12x" parses as 12 but stops before the "x", so it gives
  // nothing. A number too large for 32 bits sets the error instead.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsCharacterCode(std::string_view keyword) {
  return !keyword.empty() && std::all_of(keyword.begin(), keyword.end(),
                                         [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The characters after which case "C" starts a capital.
bool StartsWord(std::uint32_t c) {
  // The range test must come before the cast, which would cut U+0120 down to 0x20 and take it for
  // a blank.
  return c < 0x80 &&
         std::string_view(" !(),./:;<>?").find(static_cast<char>(c)) != std::string_view::npos;
}

// Letter case of the scripts names and tags mostly use: Latin (ASCII,
// ISO-8859-1 and Latin Extended-A), Greek and Cyrillic. Other characters
// keep their case.
std::uint32_t UpperChar(std::uint32_t c) {
  // 0xF7 is the division sign, which has no capital. 0xFF is left to the next line because its
  // capital lies outside this block.
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Here a capital has the even code and its small letter the next odd one, so clearing the lowest
  // bit turns 0x101 into 0x100.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~1u;
  // In these ranges the pairs start on odd codes: 0x13A goes to 0x139, and 0x139 stays.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 0 ? c - 1 : c;
  // 0x3C2, the final sigma, is left alone because 0x20 below it there is no letter.
  if ((c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F)) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

std::uint32_t LowerChar(std::uint32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c == 0x178) return 0xFF;
  // Setting the lowest bit reverses the even-odd pairs of UpperChar: 0x100 becomes 0x101. The
  // ranges in both functions have to stay in step.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1u;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 1 ? c + 1 : c;
  if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// Changes the case of `value` (well-formed UTF-8) character by character.
void ApplyCase(std::string& value, char letter_case) {
  // Other letters, "N" among them, leave the value untouched.
  if (letter_case != 'C' && letter_case != 'F' && letter_case != 'L' && letter_case != 'U') return;
  std::string out;
  out.reserve(value.size() + 2);
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < value.size();) {
    std::uint32_t c = 0;
    // The step is the byte length of the character just read, so the loop depends on well-formed
    // input to move on and stay inside the string.
    i += Utf8SequenceAt(value, i, &c);
    const bool first = out.empty();
    switch (letter_case) {
      case 'C':
        // Letters inside a word are not lowered: "the END" becomes "The END", not "The End".
        if (first || StartsWord(previous)) c = UpperChar(c);
        break;
      case 'F':
        if (first) c = UpperChar(c);
        break;
      case 'L':
        c = LowerChar(c);
        break;
      default:
        c = UpperChar(c);
        break;
    }
    previous = c;
    AppendUtf8(out, c);
  }
  value = std::move(out);
}

// Fits `value` (well-formed UTF-8) to `width` characters: cut after the
// last whole character that fits, or filled on the side(s) `align` names.
void ApplyWidth(std::string& value, std::int32_t width, char align, std::string_view fill) {
  // "T" ends here, so the text keeps its own length whatever the width says.
  if (align != 'L' && align != 'R' && align != 'C') return;
  const auto w = static_cast<std::size_t>(std::clamp(width, 0, kMaxItemWidth));
  std::size_t count = 0;
  std::size_t fill_width = 1;
  if (column_widths) {
    count = TextColumns(value);
    if (count >= w) {
      value = CutToColumns(value, w);
      // Counted again because a two-column character may straddle the limit. Cutting to 5 columns
      // can leave 4, and the missing column is then filled below.
      count = TextColumns(value);
      if (count == w) return;
    }
    // A fill that takes no columns, such as a combining mark, counts as one, which keeps the
    // divisions below from dividing by zero.
    fill_width = std::max<std::size_t>(TextColumns(fill), 1);
  } else {
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Continuation bytes are skipped, so only the first byte of a character counts and the cut
      // below falls between characters.
      if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
      if (count == w) {
        value.resize(i);
        return;
      }
      ++count;
    }
  }
  // A fill character two columns wide fills what it can, blanks the rest.
  const std::size_t gap = w - count;
  // With a gap of 5 and a fill two columns wide, surplus is 2 and one blank is spare.
  const std::size_t surplus = gap / fill_width;
  const std::string spare(gap % fill_width, ' ');
  // Centring puts the odd fill on the right: a surplus of 5 gives 2 before the value and 3 after.
  const std::size_t before = align == 'L' ? 0 : align == 'R' ? surplus : surplus / 2;
  std::string out;
  out.reserve(value.size() + surplus * fill.size() + spare.size());
  // The spare blanks go to the outer edge, at the start for "R" and at the end otherwise, so the
  // fill stays next to the value.
  if (align == 'R') out += spare;
  for (std::size_t k = 0; k < before; ++k) out += fill;
  out += value;
  for (std::size_t k = before; k < surplus; ++k) out += fill;
  if (align != 'R') out += spare;
  value = std::move(out);
}

}  // namespace

// The former state is kept, not assumed false, so an inner scope that ends leaves the outer one in
// force. Scopes must therefore end in reverse order of their start, on the thread that made them.
ScopedColumnWidths::ScopedColumnWidths() : before_(column_widths) {
  column_widths = true;
}

ScopedColumnWidths::~ScopedColumnWidths() {
  column_widths = before_;
}

ScopedNameValues::ScopedNameValues() : before_(name_values) {
  name_values = true;
}

ScopedNameValues::~ScopedNameValues() {
  name_values = before_;
}

std::string TrimText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const auto last = text.find_last_not_of(' ');
  if (last == std::string_view::npos) return {};
  text = text.substr(0, last + 1);
  // A character other than a blank is known to exist here, so the search cannot come back empty.
  return std::string(text.substr(text.find_first_not_of(' ')));
}

int TMacroDefinitions::Add(std::string short_name, std::string long_name,
                           std::int32_t default_width, char default_align, char default_case,
                           std::string description, std::string group, std::uint8_t kind,
                           TMacroValueFunc value_func, std::string sub_template,
                           TMacroWidthFunc locale_width, bool tags_only) {
  // Taken before the push_back below, so it is the position the new entry will have.
  const int index = Count();
  // A later entry takes over a name it shares with an earlier one.
  index_[UpperAscii(long_name)] = index;
  // Both names must be indexed before the entry is built, since the moves below leave their
  // strings without a dependable value.
  index_[UpperAscii(short_name)] = index;
  items_.push_back(TMacro{std::move(short_name), std::move(long_name), default_width, default_align,
                          default_case, std::move(description), std::move(group), kind,
                          std::move(value_func), std::move(sub_template), std::move(locale_width),
                          tags_only});
  return index;
}

// Callers must test for -1 before using Items, whose bounds check throws for it.
int TMacroDefinitions::IndexOf(std::string_view keyword) const {
  const auto found = index_.find(UpperAscii(keyword));
  return found == index_.end() ? -1 : found->second;
}

// What one ExpandRun pass hands back. Because `given` starts true, an optional part that holds
// plain text alone is kept.
struct TMacroDefinitions::Run {
  std::string text;
  bool given = true;    // every keyword item of the run gave a value
  bool closed = false;  // an optional part's run met its "%]%"
};

std::string TMacroDefinitions::Expand(std::string_view templ, const TMPEGAudio* analyser,
                                      std::int32_t context) const {
  // The template is the locale's UTF-8; bytes that are not become U+FFFD,
  // so the expansion is always well-formed UTF-8.
  std::string repaired;
  // The repaired copy lives outside this block because `templ` goes on pointing into it during the
  // whole expansion.
  if (!IsValidUtf8(templ)) {
    repaired = ToValidUtf8(templ);
    templ = repaired;
  }
  std::size_t pos = 0;
  return ExpandRun(templ, pos, analyser, context, 0).text;
}

// `pos` is shared with nested calls: an inner run moves it past its "%]%", and the outer run goes
// on from there.
TMacroDefinitions::Run TMacroDefinitions::ExpandRun(std::string_view templ, std::size_t& pos,
                                                    const TMPEGAudio* analyser,
                                                    std::int32_t context, int depth) const {
  const std::string open_part{Delimiter, '[', Delimiter};
  const std::string close_part{Delimiter, ']', Delimiter};
  Run run;
  run.text.reserve(templ.size() - pos);
  while (pos < templ.size()) {
    const std::size_t open = templ.find(Delimiter, pos);
    if (open == std::string_view::npos) {
      run.text += templ.substr(pos);
      pos = templ.size();
      break;
    }
    run.text += templ.substr(pos, open - pos);
    const std::size_t close = templ.find(Delimiter, open + 1);
    if (close == std::string_view::npos) {
      run.text += kNoEndError;
      // Moving to the end also stops the outer runs, so the error note appears once.
      pos = templ.size();
      break;
    }
    const std::string_view item = templ.substr(open + 1, close - open - 1);
    pos = close + 1;
    // At depth 0 there is nothing to close, so the item goes on to ExpandItemGiven like other
    // items.
    if (item == "]" && depth > 0) {
      run.closed = true;
      return run;
    }
    if (item == "[" && depth < kMaxOptionalDepth) {
      Run part = ExpandRun(templ, pos, analyser, context, depth + 1);
      if (part.closed) {
        // In "%A,T%%[% (%Y,T%)%]%" an empty year makes part.given false, and the blank and
        // brackets vanish with it. `run.given` is not touched, so dropping an inner part does not
        // drop the one around it.
        if (part.given) run.text += part.text;
      } else {
        // Never closed: as written, like any item the expander cannot serve.
        run.text += open_part;
        run.text += part.text;
        run.given = run.given && part.given;
      }
      continue;
    }
    bool given = true;
    run.text += ExpandItemGiven(item, analyser, context, given);
    run.given = run.given && given;
  }
  return run;
}

// Pairs delimiters the same way as ExpandRun, and a change to one needs the other. Optional parts
// get no special treatment: a keyword inside one counts even if the expansion would later drop it.
bool TMacroDefinitions::NeedsStreamFacts(std::string_view templ) const {
  std::size_t pos = 0;
  while (pos < templ.size()) {
    const std::size_t open = templ.find(Delimiter, pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = templ.find(Delimiter, open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view item = templ.substr(open + 1, close - open - 1);
    pos = close + 1;
    const int index = IndexOf(TrimText(item.substr(0, item.find(','))));
    if (index < 0) continue;
    const TMacro& macro = Items(index);
    if (macro.Kind == kMacroFileValue && !macro.TagsOnly) return true;
    // A composite whose template is the very text being scanned is passed over, as it would
    // recurse without end.
    if (macro.Kind == kMacroComposite && macro.SubTemplate != templ &&
        NeedsStreamFacts(macro.SubTemplate)) {
      return true;
    }
  }
  return false;
}

std::string TMacroDefinitions::ExpandItem(std::string_view item, const TMPEGAudio* analyser,
                                          std::int32_t context) const {
  bool given = true;
  return ExpandItemGiven(item, analyser, context, given);
}

std::string TMacroDefinitions::ExpandItemGiven(std::string_view item, const TMPEGAudio* analyser,
                                               std::int32_t context, bool& given) const {
  given = true;
  std::string repaired;
  // ExpandItem can be called directly, without the repair that Expand makes, so the item is
  // checked here too.
  if (!IsValidUtf8(item)) {
    repaired = ToValidUtf8(item);
    item = repaired;
  }
  // Words 1 to 5, split at commas; a missing word is empty.
  std::string_view raw[5];
  {
    std::string_view rest = item;
    // Text after a fifth comma is ignored.
    for (std::size_t k = 0; k < 5; ++k) {
      const std::size_t comma = rest.find(',');
      raw[k] = rest.substr(0, comma);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Counts words from 1. Trimming means a fill word of blanks arrives empty and falls back to the
  // default blank.
  const auto word = [&raw](std::size_t k) { return TrimText(raw[k - 1]); };

  const std::string keyword = UpperAscii(word(1));
  std::int32_t default_width = 0;
  char default_align = 'L';
  char default_case = 'N';
  std::string value;

  // Also taken when parameters follow an empty keyword, as in "%,R,5%": the bare delimiter comes
  // back with no width applied.
  if (keyword.empty()) return std::string(1, Delimiter);

  if (IsCharacterCode(keyword)) {
    // The code of an ISO-8859-1 character.
    const std::int32_t code = ParseWholeNumber(keyword).value_or(1) % 256;
    AppendUtf8(value, static_cast<std::uint32_t>(code == 0 ? 1 : code));
    default_width = 1;
  } else if (keyword == "NEWLINE" || keyword == "NL") {
    value = "\r\n";
    default_width = 2;
  } else if (keyword == "SOFTNEWLINE" || keyword == "#") {
    // The value stays empty but `given` stays true, so this item does not make an optional part
    // disappear.
    default_width = 0;
  } else if (keyword == "TAB" || keyword == "TB") {
    value = "\t";
    default_width = 1;
  } else {
    const int index = IndexOf(keyword);
    if (index < 0 || (Items(index).Kind == kMacroFileValue && analyser == nullptr) ||
        (Items(index).Kind == kMacroContextValue && context == 0)) {
      // Returned before case and width are applied, parameters included, so the output shows the
      // item as the template had it. Marking it not given drops a closed optional part around it.
      std::string as_written(1, Delimiter);
      as_written += item;
      as_written += Delimiter;
      given = false;
      return as_written;
    }
    const TMacro& macro = Items(index);
    // Calling an empty ValueFunc would throw, so kinds that need one get a note in place of a
    // value.
    if (!macro.ValueFunc && macro.Kind != kMacroSpecial && macro.Kind != kMacroComposite) {
      value = keyword + " association error!!! ";
      default_width = static_cast<std::int32_t>(value.size());
    } else {
      default_width = macro.DefaultWidth;
      if (macro.LocaleWidth) default_width = std::max(default_width, macro.LocaleWidth());
      default_align = macro.DefaultAlign;
      default_case = macro.DefaultCase;
      switch (macro.Kind) {
        case kMacroFileValue:
          // Whether a value was given is judged after trimming and before filling, so a value of
          // blanks alone counts as missing.
          value = ValueText(TrimText(macro.ValueFunc(analyser, 0)));
          given = !value.empty();
          break;
        case kMacroSystemValue:
          value = ValueText(TrimText(macro.ValueFunc(nullptr, 0)));
          given = !value.empty();
          break;
        case kMacroContextValue:
          value = ValueText(TrimText(macro.ValueFunc(nullptr, context)));
          given = !value.empty();
          break;
        case kMacroSpecial:
          value = keyword + "is NoExec Item!";
          default_width = static_cast<std::int32_t>(value.size());
          break;
        case kMacroComposite: {
          std::size_t pos = 0;
          // The sub-template runs at depth 0 with its own position, so a "%]%" in it cannot close
          // a part of the calling template. Its values have already been through ValueText, and
          // one missing value makes the whole composite count as not given.
          Run run = ExpandRun(macro.SubTemplate, pos, analyser, context, 0);
          value = std::move(run.text);
          given = run.given;
          break;
        }
        default:
          break;  // a kind this expander does not know gives no value
      }
    }
  }

  // Parameters: alignment, width, fill character and letter case.
  std::int32_t width = ParseWholeNumber(word(3)).value_or(-1);
  const std::string align_word = word(2);
  char align = align_word.empty() ? '\0' : UpperAscii(align_word[0]);
  if (align != 'C' && align != 'L' && align != 'R' && align != 'T') {
    // Without a usable alignment the width word is dropped as well, so "%A,,20%" comes out like
    // "%A%", with the table's alignment and width.
    align = default_align;
    width = 0;
  }
  const std::string fill_word = word(4);
  // Takes the first whole character, which may be several bytes. The view points into `fill_word`,
  // which must outlive it.
  const std::string_view fill =
      fill_word.empty() ? std::string_view(" ")
                        : std::string_view(fill_word).substr(0, Utf8SequenceAt(fill_word, 0));
  const std::string case_word = word(5);
  char letter_case = case_word.empty() ? '\0' : UpperAscii(case_word[0]);
  if (letter_case == '\0' ||
      std::string_view("CFLNU").find(letter_case) == std::string_view::npos) {
    letter_case = default_case;
  }

  // Case has to come before width: with fill in front, "F" would act on the fill instead of the
  // first letter, and "U" would change a fill such as "x".
  ApplyCase(value, letter_case);
  // In a name, a keyword that gives nothing takes no room either.
  if (width >= 0 && !(name_values && value.empty())) {
    // Zero asks for the keyword's default width, whether written in the item or set above for a
    // missing alignment.
    if (width == 0) width = default_width;
    ApplyWidth(value, width, align, fill);
  }
  return value;
}

}  // namespace spinvert
