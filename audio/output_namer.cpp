#include "audio/output_namer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "analysis/mpeg_audio.h"
#include "analysis/playlist.h"
#include "analysis/text_encoding.h"
#include "audio/portable_name.h"
#include "templates/expander.h"
#include "templates/macros.h"

namespace spinvert::audio {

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

std::string WavNameOf(const std::string& song, const std::optional<std::string>& name_template) {
  std::error_code error;
  if (name_template &&
      !std::filesystem::is_fifo(song, error)) {  // a pipe is read once, by the engine
    TMPEGAudio analyser;
    analyser.ErrorCallback = {};  // a song that cannot be read fails when decoded
    analyser.SetFileName(song);
    // A keyword no tag fills expands to nothing, so a song without the
    // tags the template needs keeps its own name below. The tags' own
    // control characters become "_" in the values, not escapes; those of
    // the template itself (%NL%, %TB%) in FileNameFrom.
    const ScopedNameValues name_values;
    const std::string stem =
        FileNameFrom(ExpandTemplate(*name_template, &analyser, MissingTagValue::kEmpty));
    // Blanks and punctuation alone (" - " when the tags are missing) name
    // nothing: the song keeps its own name.
    const bool names_something = std::any_of(stem.begin(), stem.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0x80 || std::isalnum(byte) != 0;
    });
    if (names_something) return stem + ".wav";
  }
  return WavNameFor(song);
}

OutputName WantedOutputName(const std::string& source, const std::string& relative_folder,
                            const NameOptions& options) {
  OutputName name;
  name.folder = options.keep_tree ? relative_folder : std::string();
  name.file = WavNameOf(source, options.name_template);
  // Before the batch numbers the names, so names that map alike are
  // numbered apart.
  if (options.portable_names) {
    name.folder = PortablePath(name.folder);
    name.file = PortableFileName(name.file);
  }
  return name;
}

}  // namespace spinvert::audio
