/*
 * Turns export records into lines of text and back, and decides whether a recorded WAV still
 * counts. FormatRecordLine escapes the text fields, so a raw tab or line feed can only be a
 * separator. ParseRecord cuts the contents at the line feeds and hands each finished line to
 * ParseLine, which splits at the tabs before it unescapes. A line that fails a check is counted
 * and passed over, so the lines after it are still read. No state is kept between calls, and only
 * RecordHolds looks a WAV up, through the folder it is given.
 */
#include "audio/export_record.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace spinvert::audio {

namespace {

// "%" has to be escaped as well, or a name that really contains "%09" would come back with a tab:
// "50%09" is written "50%2509" and read back unchanged.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%" and from_chars must use up both; otherwise the "%" is
    // kept as it stands, as in "100%" or "%zz".
    if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      const char* begin = text.data() + i + 1;
      if (std::from_chars(begin, begin + 2, value, 16).ptr == begin + 2) {
        out += static_cast<char>(value);
        // Steps over the digits, so decoded text is not decoded again: "%2509" gives "%09", not a
        // tab.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// from_chars stops at the first character it cannot use, so a field counts only when the stop is
// its end: "12x" and "" give nothing.
std::optional<std::int64_t> ToNumber(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || std::from_chars(text.data(), end, value).ptr != end) return std::nullopt;
  return value;
}

std::optional<ExportRecord> ParseLine(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? line.npos : tab - from));
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  // Empty fields were kept above, so five tabs make the six-field form and seven the eight-field
  // one.
  if (fields.size() != 6 && fields.size() != 8) return std::nullopt;
  const auto source_size = ToNumber(fields[2]);
  const auto source_modified = ToNumber(fields[3]);
  const auto wav_size = ToNumber(fields[4]);
  const auto wav_modified = ToNumber(fields[5]);
  if (!source_size || !source_modified || !wav_size || !wav_modified) return std::nullopt;
  ExportRecord record{Unescape(fields[0]), Unescape(fields[1]), *source_size, *source_modified,
                      *wav_size,           *wav_modified,       {},           {}};
  if (fields.size() == 8) {
    record.audio = fields[6] == "-" ? "" : Unescape(fields[6]);
    record.options = fields[7] == "-" ? "" : Unescape(fields[7]);
  }
  // Checked after unescaping, because an escape can produce a separator: "..%2Fa.wav" becomes
  // "../a.wav" and is refused before RecordHolds could look it up.
  if (!IsPlainName(record.wav_name) || record.source.empty()) return std::nullopt;
  return record;
}

}  // namespace

std::string FormatRecordLine(const ExportRecord& record) {
  const auto or_dash = [](const std::string& text) { return text.empty() ? "-" : Escape(text); };
  return Escape(record.wav_name) + "\t" + Escape(record.source) + "\t" +
         std::to_string(record.source_size) + "\t" + std::to_string(record.source_modified_ns) +
         "\t" + std::to_string(record.wav_size) + "\t" + std::to_string(record.wav_modified_ns) +
         "\t" + or_dash(record.audio) + "\t" + or_dash(record.options) + "\n";
}

ParsedRecord ParseRecord(std::string_view contents) {
  ParsedRecord parsed;
  for (std::size_t at = 0; at < contents.size();) {
    std::size_t end = contents.find('\n', at);
    const bool whole = end != std::string_view::npos;
    // An unfinished last line runs to the end of the contents only to be counted as ignored; `at`
    // then lies past the size and ends the loop.
    if (!whole) end = contents.size();
    const std::string_view line = contents.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    // A line cut by a killed run, or one Spinvert did not write.
    std::optional<ExportRecord> record;
    if (whole && line.size() <= kRecordLineLimit) record = ParseLine(line);
    if (!record) {
      ++parsed.ignored;
      continue;
    }
    parsed.records.push_back(std::move(*record));
  }
  return parsed;
}

std::string AbsoluteSource(const std::string& source) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(source, error);
  // Without a current folder to build on, the path is kept as given. Below, the cleanup works on
  // the text alone: "/music/a/../b.mp3" becomes "/music/b.mp3" without following links.
  if (error) return source;
  return path.lexically_normal().string();
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// With `wanted` "Song.wav", the name "Song (2).wav" loses ").wav", then splits at the last " ("
// into "Song" and "2".
bool IsNameFor(std::string_view name, std::string_view wanted) {
  if (name == wanted) return true;
  const std::size_t dot = wanted.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : wanted.substr(dot);
  const std::string_view stem = wanted.substr(0, wanted.size() - extension.size());
  if (!name.ends_with(extension) || !name.ends_with(")" + std::string(extension))) return false;
  std::string_view rest = name.substr(0, name.size() - extension.size() - 1);
  const std::size_t open = rest.rfind(" (");
  if (open == std::string_view::npos) return false;
  const std::string_view number = rest.substr(open + 2);
  if (number.empty() || number.front() == '0' ||
      number.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const std::string_view named_stem = rest.substr(0, open);
  constexpr std::size_t kMaxNameBytes = 255;
  // A shortened stem is accepted only for names of 248 bytes or more; a short name must carry the
  // whole stem, or "So (2).wav" would pass for "Song.wav".
  return named_stem == stem || (name.size() + 8 > kMaxNameBytes && stem.starts_with(named_stem));
}

std::string OptionsKey(std::string_view text) {
  // FNV-1a: a key to compare, not a secret.
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : text) {
    // The cast keeps bytes from 0x80 up from being sign-extended into the high bits, which would
    // make the key depend on whether char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
  return key;
}

// Compares size and modification time only; the WAV's contents are not read. A missing file or one
// that is not regular does not hold.
bool RecordHolds(const platform::Folder& folder, const ExportRecord& record) {
  const std::optional<platform::Folder::Entry> there = folder.Stat(record.wav_name);
  return there && there->regular && there->identity.size == record.wav_size &&
         there->identity.modified_ns == record.wav_modified_ns;
}

}  // namespace spinvert::audio
