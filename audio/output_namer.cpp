#include "audio/output_namer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "analysis/mpeg_audio.h"
#include "analysis/playlist.h"
#include "analysis/song_tags.h"
#include "analysis/text_encoding.h"
#include "audio/portable_name.h"
#include "platform/platform.h"
#include "templates/expander.h"
#include "templates/macros.h"

namespace spinvert::audio {

namespace {

// Blanks, dashes, quotes and dots beyond ASCII that a template puts
// between keywords: like ASCII punctuation, they name nothing alone.
bool IsSeparatorPoint(std::uint32_t c) {
  return c == 0xA0 || c == 0xAB || c == 0xB7 || c == 0xBB || (c >= 0x2000 && c <= 0x203A) ||
         (c >= 0x3000 && c <= 0x3003);
}

std::vector<std::string> SplitAtSlashes(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    parts.emplace_back(text.substr(start, slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The folders and file name `name_template` gives the song: folder parts
// that name nothing left out, the file "" when its part names nothing.
OutputName FromTemplate(const std::string& source, const std::string& name_template,
                        const SongTags* tags) {
  TMPEGAudio analyser;
  analyser.ErrorCallback = {};  // a song that cannot be read fails when decoded
  // A front end's event pump belongs to its own thread and its own loop; the
  // batch may run on another, and must not be re-entered from the pump.
  analyser.Pump = false;
  if (!NeedsStreamFacts(name_template)) {
    // Names and tags only: no frame search, and the tags the caller read.
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(source, error);
    analyser.LoadTagsOnly(source, tags != nullptr ? WithoutPictureData(*tags)
                                  : regular       ? ReadSongTags(source)
                                                  : SongTags());
  } else {
    analyser.SetFileName(source);
    if (tags != nullptr) analyser.SetTags(WithoutPictureData(*tags));
  }
  // A keyword no tag fills expands to nothing, so a song without the tags
  // the template needs keeps its own name. The tags' own "/" and control
  // characters become "_" in the values; only the template's "/" makes
  // folders, and its control characters (%NL%, %TB%) become "_" in
  // FileNameFrom.
  const ScopedNameValues name_values;
  const std::vector<std::string> parts =
      SplitAtSlashes(ExpandTemplate(name_template, &analyser, MissingTagValue::kEmpty));
  OutputName name;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string folder = FileNameFrom(parts[i]);
    if (!NamesSomething(folder)) continue;  // "", " - ", "." and ".." among them
    name.folder = name.folder.empty() ? folder : platform::JoinPath(name.folder, folder);
  }
  const std::string stem = FileNameFrom(parts.back());
  if (NamesSomething(stem)) name.file = stem + ".wav";
  return name;
}

}  // namespace

std::string FileNameFrom(const std::string& name) {
  std::string text = NameText(IsValidUtf8(name) ? name : Latin1ToUtf8(name));
  std::replace(text.begin(), text.end(), '/', '_');
  constexpr std::size_t kMaxStemBytes = 255 - 4 - 12;  // room for ".wav" and " (N)"
  if (text.size() > kMaxStemBytes) {
    std::size_t cut = kMaxStemBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

bool NamesSomething(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = 0;
    i += Utf8SequenceAt(text, i, &c);
    if (c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0 : !IsSeparatorPoint(c)) return true;
  }
  return false;
}

std::string NameTemplateProblem(std::string_view name_template) {
  // The template's own "/" (outside its items) part its folders.
  std::vector<std::string_view> parts;
  std::vector<bool> has_item;
  bool in_item = false;
  std::size_t start = 0;
  bool item_seen = false;
  for (std::size_t i = 0; i <= name_template.size(); ++i) {
    const bool end = i == name_template.size();
    if (!end && name_template[i] == '%') {
      in_item = !in_item;
      item_seen = true;
    }
    if (end || (!in_item && name_template[i] == '/')) {
      parts.push_back(name_template.substr(start, i - start));
      has_item.push_back(item_seen);
      start = i + 1;
      item_seen = false;
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (has_item[i]) continue;
    if (parts[i].empty()) {
      return "a \"/\" at the start or the end of --name, or two in a row, leave a part "
             "without a name";
    }
    if (parts[i] == "." || parts[i] == "..") {
      return "--name may not hold the folder \"" + std::string(parts[i]) +
             "\": every file stays below the output folder";
    }
  }
  return {};
}

OutputName WantedOutputName(const std::string& source, const std::string& relative_folder,
                            const NameOptions& options, const SongTags* tags) {
  OutputName name;
  name.folder = options.keep_tree ? relative_folder : std::string();
  std::error_code error;
  if (options.name_template &&
      !std::filesystem::is_fifo(source, error)) {  // a pipe is read once, by the engine
    const OutputName made = FromTemplate(source, *options.name_template, tags);
    // The template's folders go below the kept tree's.
    if (!made.folder.empty()) {
      name.folder =
          name.folder.empty() ? made.folder : platform::JoinPath(name.folder, made.folder);
    }
    name.file = made.file;
  }
  if (name.file.empty()) name.file = WavNameFor(source);
  // Before the batch numbers the names, so names that map alike are
  // numbered apart.
  if (options.portable_names) {
    name.folder = PortablePath(name.folder);
    name.file = PortableFileName(name.file);
  }
  return name;
}

}  // namespace spinvert::audio
