// info --json as scripts read it: the merged tags agree with mutagen's
// reading of the tag fixtures; numbers are numbers, what is missing is
// null, the file time is ISO 8601 with its offset, names are UTF-8.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/support/test_support.h"

namespace spinvert {
namespace {

using testing::ShellQuote;

std::string Quoted(const std::string& fixture) {
  return ShellQuote(testing::DataPath(fixture).string());
}

// mutagen runs at test time (tests/cli/compare_with_mutagen.py). Left out:
// tags/id3v24-footer-end.mp3 and tags/lying-size.mp3, in which mutagen
// finds no tag (the analysis test pins what is read there), and
// mpeg1-l3-cbr64-mono-id3v10.mp3, whose 30-letter ID3v1.0 comment mutagen
// takes for a 29-letter one and a track number.
TEST(InfoJsonTest, MergedTagsAgreeWithMutagen) {
  std::string files;
  for (const char* fixture :
       {"tags/id3v22.mp3", "tags/id3v23-utf16.mp3", "tags/id3v24-utf8.mp3", "tags/genre-ref.mp3",
        "tags/both-disagree.mp3", "tags/ape-id3v1.mp3", "mpeg1-l3-cbr64-mono-notag.mp3",
        "mpeg1-l3-cbr128-stereo-id3v1.mp3", "mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3",
        "mpeg1-l3-cbr192-stereo-apic.mp3"}) {
    files += " " + Quoted(fixture);
  }
  testing::TempDir dir;
  const std::string script =
      (testing::DataPath("").parent_path().parent_path() / "cli/compare_with_mutagen.py").string();
  std::string out;
  const int status =
      testing::RunCommand(ShellQuote(testing::BinPath("spinvert-cli").string()) + " info --json" +
                              files + " | /usr/bin/python3 " + ShellQuote(script) + " 2>&1",
                          &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");
}

TEST(InfoJsonTest, MissingValuesAreNullAndVbrHasNoBitRate) {
  testing::TempDir dir;
  const testing::CliResult run = testing::RunCli(
      "info --json " + Quoted("mpeg1-l3-vbr-v7-mono-xing.mp3") + " " +
          Quoted("mpeg1-l3-cbr64-mono-notag.mp3") + " " + Quoted("tags/genre-ref.mp3"),
      dir);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"xing", "\"bit_rate\": null, \"vbr\": true, \"channel_mode\": \"mono\", \"channels\": 1"},
      {"notag", "\"bit_rate\": 64, \"vbr\": false"},
      {"notag",
       "\"tags\": {\"sources\": [], \"title\": null, \"artist\": null, \"album\": null, "
       "\"album_artist\": null, \"date\": null, \"genre\": null, \"comment\": null, "
       "\"track\": null, \"track_total\": null, \"disc\": null, \"disc_total\": null, "
       "\"picture\": null, "},
      {"notag", "\"id3v1\": null}"},
      {"genre-ref",
       "\"tags\": {\"sources\": [\"ID3v2.3\"], \"title\": \"Referenced\", \"artist\": null, "},
      {"genre-ref", "\"track\": 3, \"track_total\": 12, \"disc\": null"},
      {"genre-ref", "\"from\": {\"title\": \"ID3v2\", \"artist\": null, "},
  };
  std::istringstream lines(run.out);
  std::map<std::string, std::string> by_file;
  for (std::string line; std::getline(lines, line);) {
    for (const char* name : {"xing", "notag", "genre-ref"}) {
      if (line.find(name) != std::string::npos) by_file[name] = line;
    }
  }
  for (const auto& [file, text] : expected) {
    EXPECT_NE(by_file[file].find(text), std::string::npos) << file << ": " << text;
  }
}

TEST(InfoJsonTest, FileTimeIsIso8601WithTheUtcOffset) {
  testing::TempDir dir;
  for (const auto& [zone, offset] : std::vector<std::pair<std::string, std::string>>{
           {"TZ=XYZ-05:30", "+05:30"}, {"TZ=UTC", "+00:00"}, {"TZ=ABC+03", "-03:00"}}) {
    const testing::CliResult run =
        testing::RunCli("info --json " + Quoted("tags/id3v22.mp3"), dir, zone);
    const std::regex iso("\"modified\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d" +
                         std::string(offset == "+05:30"           ? "\\+"
                                     : offset.substr(0, 1) == "+" ? "\\+"
                                                                  : "-") +
                         offset.substr(1) + "\"");
    EXPECT_TRUE(std::regex_search(run.out, iso)) << zone << ": " << run.out;
  }
}

// The time is the file's own to the second (an odd second, which the
// two-second MS-DOS stamp the analyser keeps could not give).
TEST(InfoJsonTest, FileTimeIsTheFilesToTheSecond) {
  testing::TempDir dir;
  const std::filesystem::path song = dir.Copy("tags/id3v22.mp3", "song.mp3");
  const timespec times[2] = {{1'000'000'000, 0}, {981'173'107, 0}};  // 2001-02-03 04:05:07 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
  const testing::CliResult run =
      testing::RunCli("info --json " + testing::ShellQuote(song.string()), dir, "TZ=UTC");
  EXPECT_NE(run.out.find("\"modified\": \"2001-02-03T04:05:07+00:00\""), std::string::npos)
      << run.out;
}

// A name that is not UTF-8 is read as ISO-8859-1 and flagged, so a script
// can encode the text back to the name's bytes.
TEST(InfoJsonTest, NameThatIsNotUtf8IsFlagged) {
  testing::TempDir dir;
  const std::string name = "caf\xE9.mp3";
  std::filesystem::copy_file(testing::DataPath("tags/id3v22.mp3"), dir / name);
  const testing::CliResult run = testing::RunCli("info --json " + ShellQuote(name), dir);
  EXPECT_NE(run.out.find("caf\xC3\xA9.mp3\", \"path_latin1\": true"), std::string::npos) << run.out;
}

// decode --json flags its song and WAV names the same way: a song's
// ISO-8859-1 name and the WAV named after it; an input refused before
// decoding has no output.
TEST(InfoJsonTest, DecodeFlagsNamesThatAreNotUtf8) {
  testing::TempDir dir;
  std::filesystem::copy_file(testing::DataPath("tags/id3v22.mp3"), dir / "caf\xE9.mp3");
  std::filesystem::copy_file(testing::DataPath("tags/id3v22.mp3"), dir / "plain.mp3");
  const testing::CliResult run =
      testing::RunCli("decode -q -j 1 --json -o out " + ShellQuote("caf\xE9.mp3") + " plain.mp3 " +
                          ShellQuote("not\xE9s.txt"),
                      dir, "cd " + ShellQuote(dir.path().string()) + " &&");
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "caf\xE9.wav"));
  for (const char* expected :
       {"\"path\": \"caf\xC3\xA9.mp3\", \"path_latin1\": true, \"output\": "
        "\"out/caf\xC3\xA9.wav\", "
        "\"output_latin1\": true",
        "\"path\": \"plain.mp3\", \"path_latin1\": false, \"output\": \"out/plain.wav\", "
        "\"output_latin1\": false",
        "\"path\": \"not\xC3\xA9s.txt\", \"path_latin1\": true, \"output\": null, "
        "\"output_latin1\": false"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
}

}  // namespace
}  // namespace spinvert
