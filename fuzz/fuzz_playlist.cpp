// Fuzzes the playlist reader: the text parsed directly and read back from a
// file. Entries never hold a line break, there are never more entries than
// lines, both readings agree on the count, and the WAV name made from an
// entry stays a plain name inside the output folder.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/playlist.h"
#include "fuzz/fuzz_support.h"

using spinvert::fuzz::Fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t lines =
      1 + static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
                                                 [](char c) { return c == '\n' || c == '\r'; }));

  const std::vector<std::string> bare = spinvert::ParsePlaylist(text, "");
  if (bare.size() > lines) Fail("more entries than lines");
  for (const std::string& entry : bare) {
    if (entry.find_first_of("\r\n") != std::string::npos) Fail("entry holds a line break");
    if (entry.find('\0') != std::string::npos) Fail("entry holds a zero byte");
    spinvert::IsBlankEntry(entry);
    spinvert::IsSupportedSongPath(entry);
    const std::string wav = spinvert::WavNameFor(entry);
    if (wav.find('/') != std::string::npos || !wav.ends_with(".wav")) {
      Fail("WAV name is not a plain .wav name");
    }
  }

  const std::vector<std::string> joined = spinvert::ParsePlaylist(text, "/music/lists");
  if (joined.size() != bare.size()) Fail("the folder changed the entry count");

  const std::filesystem::path path = spinvert::fuzz::ScratchDir() / "list.m3u";
  spinvert::fuzz::WriteBytes(path, data, size);
  std::vector<std::string> read{"stale"};
  if (!spinvert::ReadPlaylist(path.string(), read).ok()) Fail("ReadPlaylist failed on a file");
  if (read.size() != bare.size()) Fail("file and text readings differ in count");

  spinvert::UniqueNames names;
  std::vector<std::string> claimed;
  for (const std::string& entry : bare) claimed.push_back(names.Claim(spinvert::WavNameFor(entry)));
  std::sort(claimed.begin(), claimed.end());
  if (std::adjacent_find(claimed.begin(), claimed.end()) != claimed.end()) {
    Fail("UniqueNames handed out a name twice");
  }
  return 0;
}
