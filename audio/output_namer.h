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
// something. A "/" the template writes makes a folder below the output
// folder (below the kept tree's folder with keep_tree); a "/" in a tag is
// "_". A folder part that names nothing (empty, blanks and punctuation, "."
// or "..") is left out; a file part that names nothing gives the song's own
// name. Portable names apply to each folder and the file. ExportBatch
// numbers the names " (2)", " (3)", ... within a folder in the order of the
// list.
//
// A template whose keywords read only names and tags is expanded from the
// tags the caller read (no scan of the audio); one that names a stream fact
// (duration, bit rate, ...) scans the song once for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace spinvert {
struct SongTags;
}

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

// True when `text` holds a letter or digit: anything but blanks, ASCII
// punctuation and the dashes, quotes and spaces beyond ASCII that stand
// between keywords. " - ", "_", "." and "–" name nothing.
bool NamesSomething(std::string_view text);

// Why `name_template` cannot name files, or "" when it can: a part written
// between its "/" that is empty, "." or "..".
std::string NameTemplateProblem(std::string_view name_template);

// The folder and file name `source` (found below its input in
// `relative_folder`) wants under `options`. `tags`, when given, are the
// song's merged tags (ReadSongTags) and spare the namer reading them.
OutputName WantedOutputName(const std::string& source, const std::string& relative_folder,
                            const NameOptions& options, const SongTags* tags = nullptr);

}  // namespace spinvert::audio
