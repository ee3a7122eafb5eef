// The one place an export's output names are made.
//
// A song's WAV goes to a folder below the output folder and takes a name
// there; both follow from the song and the export's NameOptions alone, so
// the front ends pass options, never names:
//
//   audio::OutputName name = audio::WantedOutputName(song, options.names);
//   // name.folder "Album A" (with keep_tree), name.file "01 Intro.wav"
//
// The file name is the song's own name with ".wav", or the expansion of a
// template (the keywords of `info --format`) when one is given and it names
// something. Portable names apply to both. ExportBatch numbers the names
// " (2)", " (3)", ... within a folder in the order of the list.
#pragma once

#include <optional>
#include <string>

namespace spinvert::audio {

struct NameOptions {
  // Songs keep their folder below their input (BatchSong::relative_folder).
  bool keep_tree = false;
  // `decode --name`: a template whose expansion names the file (no ".wav").
  std::optional<std::string> name_template;
  // Names FAT, exFAT and NTFS accept (audio/portable_name.h).
  bool portable_names = false;
};

// Where a song's WAV goes below the output folder, before numbering.
struct OutputName {
  std::string folder;  // "" for the output folder itself; "/"-separated
  std::string file;    // with ".wav"
};

// `name` made fit for a file name: "/", control characters and the
// invisible characters that steer layout (bidirectional controls,
// zero-width characters) become "_", 8-bit text that is not UTF-8 is read
// as ISO-8859-1, and the whole is kept within a file-name's 255 bytes.
std::string FileNameFrom(const std::string& name);

// The WAV name for the song at `source`: the expansion of `name_template`
// when given and naming something, else the song's own name (always for a
// pipe, which is read once, by the engine).
std::string WavNameOf(const std::string& source, const std::optional<std::string>& name_template);

// The folder and file name `source` (found below its input in
// `relative_folder`) wants under `options`.
OutputName WantedOutputName(const std::string& source, const std::string& relative_folder,
                            const NameOptions& options);

}  // namespace spinvert::audio
