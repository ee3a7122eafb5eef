// spinvert-cli on a music library: folders as inputs, lists of songs,
// --keep-tree, --no-clobber, --name and --json, and which stream says what.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>

#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

constexpr const char* kSong = "mpeg1-l3-cbr128-crc.mp3";             // 44.1 kHz stereo
constexpr const char* kOtherSong = "mpeg2-l3-cbr64-stereo-22k.mp3";  // 22.05 kHz

struct LibraryRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

class LibraryTest : public ::testing::Test {
 protected:
  fs::path Song(const std::string& fixture, const std::string& as) {
    fs::create_directories((dir_ / as).parent_path());
    return dir_.Copy(fixture, as);
  }
  // The usual library: the same track name in two albums and twice in one
  // (in another case), a hidden folder and a text file.
  void MakeLibrary() {
    Song(kSong, "Music/Album 2/01 Intro.mp3");
    Song(kOtherSong, "Music/Album 2/01 INTRO.MP3");
    Song(kSong, "Music/Album 10/01 Intro.mp3");
    Song(kSong, "Music/.sync/01 Intro.mp3");
    testing::WriteFileBytes(dir_ / "Music/Album 2/notes.txt", testing::Bytes(10, 'x'));
  }
  // Runs the tool in the test folder; `input` is given on its standard input.
  LibraryRun Cli(const std::string& args, const std::string& input = "",
                 const std::string& prefix = "") {
    testing::WriteFileBytes(dir_ / "stdin.txt", testing::Bytes(input.begin(), input.end()));
    LibraryRun run;
    run.status =
        testing::RunCommand("cd " + ShellQuote(dir_.path().string()) + " && " + prefix +
                                ShellQuote(testing::BinPath("spinvert-cli").string()) + " " + args +
                                " <stdin.txt 2>" + ShellQuote((dir_ / "stderr.txt").string()),
                            &run.out);
    const testing::Bytes err = testing::ReadFileBytes(dir_ / "stderr.txt");
    run.err.assign(err.begin(), err.end());
    return run;
  }
  // Every file under `folder`, relative to it, sorted; the decode's records
  // of sources left out.
  std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().filename() != ".spinvert-sources") {
        names.push_back(entry.path().lexically_relative(folder));
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  testing::TempDir dir_;
};

struct LayoutCase {
  const char* label;
  const char* options;
  std::vector<std::string> files;
};

TEST_F(LibraryTest, FolderInputLayoutFlatOrKeepingTheTree) {
  const LayoutCase cases[] = {
      // Equal but for case: the bytes decide, "INTRO" before "Intro".
      {"flat", "", {"01 INTRO.wav", "01 Intro (2).wav", "01 Intro (3).wav"}},
      {"keep-tree",
       "--keep-tree",
       {"Album 10/01 Intro.wav", "Album 2/01 INTRO.wav", "Album 2/01 Intro (2).wav"}},
  };
  MakeLibrary();
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_ / "out");
    const LibraryRun run = Cli(std::string("decode -q -j 2 -o out ") + c.options + " Music");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Files(dir_ / "out"), c.files);
    // Each result line says where the song came from and where it went.
    EXPECT_EQ(run.OutLines().size(), 3u) << run.out;
    const std::string output =
        std::string(c.options).empty() ? "01 Intro (3).wav" : "Album 10/01 Intro.wav";
    EXPECT_NE(run.out.find("wrote Music/Album 10/01 Intro.mp3 -> out/" + output), std::string::npos)
        << run.out;
  }
  // A sub-folder of the library keeps its place under --base; without it,
  // its contents go straight below "out" as before. A song named alone is
  // not placed; a folder outside the base fails by name.
  const struct {
    const char* options;
    int status;
    std::vector<std::string> files;
  } base_cases[] = {
      {"--keep-tree 'Music/Album 2'", 0, {"01 INTRO.wav", "01 Intro (2).wav"}},
      {"--keep-tree --base . 'Music/Album 2'",
       0,
       {"Music/Album 2/01 INTRO.wav", "Music/Album 2/01 Intro (2).wav"}},
      {"--keep-tree --base=Music 'Music/Album 2' 'Music/Album 10/01 Intro.mp3'",
       0,
       {"01 Intro.wav", "Album 2/01 INTRO.wav", "Album 2/01 Intro (2).wav"}},
      {"--keep-tree --base 'Music/Album 10' 'Music/Album 2' 'Music/Album 10'", 1, {"01 Intro.wav"}},
  };
  for (const auto& c : base_cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(dir_ / "out");
    const LibraryRun run = Cli(std::string("decode -q -j 2 -o out ") + c.options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(Files(dir_ / "out"), c.files);
    if (c.status != 0) {
      EXPECT_NE(
          run.err.find("Music/Album 2/01 INTRO.MP3: outside the --base folder Music/Album 10"),
          std::string::npos)
          << run.err;
    }
  }

  // In natural order, the tree's own: "Album 2" before "Album 10".
  const LibraryRun info = Cli("info --format '%FN,T%|%SR,T%' Music");
  EXPECT_EQ(info.out, "01 INTRO.MP3|22050\n01 Intro.mp3|44100\n01 Intro.mp3|44100\n");
  // A hidden folder named on the command line is walked.
  EXPECT_EQ(Cli("info --format '%FN,T%' Music/.sync").out, "01 Intro.mp3\n");
}

// A WAV file of the output name that was not written from the song stays
// as it is with --no-clobber, and the song takes the next name; a second
// run skips both songs, whose own WAV files are there now.
TEST_F(LibraryTest, NoClobberLeavesExistingFilesAndSkipsOnlyTheSongsOwn) {
  struct Case {
    const char* options;
    bool kept;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"--no-clobber", true, {"a (2).wav", "a.wav", "b.wav"}},
      {"", false, {"a.wav", "b.wav"}},
  };
  Song(kSong, "a.mp3");
  Song(kSong, "b.mp3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    testing::WriteFileBytes(dir_ / "out/a.wav", testing::Bytes{'o', 'l', 'd'});
    const std::string command = std::string("decode -q -o out ") + c.options + " a.mp3 b.mp3";
    LibraryRun run = Cli(command);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::file_size(dir_ / "out/a.wav") == 3, c.kept);
    EXPECT_EQ(testing::ReadWav(dir_ / "out/b.wav").rate, 44100u);
    EXPECT_EQ(Files(dir_ / "out"), c.files);
    EXPECT_NE(run.err.find("Wrote 2 of 2 files to out"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("skipped"), std::string::npos) << run.err;
    run = Cli(command);
    EXPECT_EQ(run.err.find("2 skipped, already there") != std::string::npos, c.kept) << run.err;
    EXPECT_EQ(Files(dir_ / "out"), c.files);
  }
}

// Three albums with the same track name: B and C are decoded, then A is
// added and all three are run again with --no-clobber. A is written under
// a free name; B and C are skipped onto their own WAV files, not each
// other's.
TEST_F(LibraryTest, NoClobberRerunWithANewAlbumNeverTakesAnotherSongsWav) {
  Song(kSong, "B/01 Intro.mp3");
  Song(kOtherSong, "C/01 Intro.mp3");
  LibraryRun run = Cli("decode -q -o W1 --no-clobber 'B/01 Intro.mp3' 'C/01 Intro.mp3'");
  ASSERT_EQ(run.status, 0) << run.err;
  Song(kSong, "A/01 Intro.mp3");
  run = Cli("decode -q -o W1 --no-clobber 'A/01 Intro.mp3' 'B/01 Intro.mp3' 'C/01 Intro.mp3'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.OutLines(),
            (std::vector<std::string>{
                "[1/3] wrote A/01 Intro.mp3 -> W1/01 Intro (3).wav",
                "[2/3] skipped B/01 Intro.mp3 -> W1/01 Intro.wav: already there",
                "[3/3] skipped C/01 Intro.mp3 -> W1/01 Intro (2).wav: already there"}));
  EXPECT_EQ(testing::ReadWav(dir_ / "W1/01 Intro (2).wav").rate, 22050u);  // C's
  EXPECT_EQ(testing::ReadWav(dir_ / "W1/01 Intro (3).wav").rate, 44100u);  // A's
}

// The README's incremental recipe: the songs newer than the last run are
// listed by find and decoded with --no-clobber; a new album's track of a
// name already used is written under a free name, not skipped.
TEST_F(LibraryTest, IncrementalFindRecipeDecodesEveryNewSong) {
  const auto now = fs::file_time_type::clock::now();
  for (const char* song : {"Music/B/01 Intro.mp3", "Music/C/01 Intro.mp3"}) {
    Song(std::string(song).find("/C/") != std::string::npos ? kOtherSong : kSong, song);
    fs::last_write_time(dir_ / song, now - std::chrono::hours(2));
  }
  ASSERT_EQ(Cli("decode -q -o wav --no-clobber Music").status, 0);
  testing::WriteFileBytes(dir_ / "last-run", {});
  fs::last_write_time(dir_ / "last-run", now - std::chrono::hours(1));
  Song(kSong, "Music/A/01 Intro.mp3");
  std::string list;
  ASSERT_EQ(testing::RunCommand("cd " + ShellQuote(dir_.path().string()) +
                                    " && find Music -name '*.mp3' -newer last-run",
                                &list),
            0);
  const LibraryRun run = Cli("decode -o wav --no-clobber -", list);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.OutLines(),
            (std::vector<std::string>{"[1/1] wrote Music/A/01 Intro.mp3 -> wav/01 Intro (3).wav"}));
  EXPECT_EQ(Files(dir_ / "wav"),
            (std::vector<std::string>{"01 Intro (2).wav", "01 Intro (3).wav", "01 Intro.wav"}));
}

// A file that is no MPEG audio takes no name, however large: 17 MiB of
// random bytes (more than any quick check reads) before the real song of
// the same name, with one job and with two.
TEST_F(LibraryTest, LargeRandomFileTakesNoNameFromTheRealSong) {
  std::mt19937 random(22);
  testing::Bytes noise(17u << 20);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random() >> 24);
  fs::create_directories(dir_ / "a");
  testing::WriteFileBytes(dir_ / "a/Short.mp3", noise);
  Song(kSong, "b/Short.mp3");
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(dir_ / "out");
    const LibraryRun run =
        Cli(std::string("decode -q -j ") + jobs + " -o out a/Short.mp3 b/Short.mp3");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.OutLines(),
              (std::vector<std::string>{"[2/2] wrote b/Short.mp3 -> out/Short.wav"}));
    EXPECT_EQ(Files(dir_ / "out"), (std::vector<std::string>{"Short.wav"}));
    EXPECT_EQ(testing::ReadWav(dir_ / "out/Short.wav").frames(), 44100);
  }
}

TEST_F(LibraryTest, ResultsOnStdoutProblemsAndSummaryOnStderr) {
  Song(kSong, "good.mp3");
  const LibraryRun run = Cli("decode -q -o out good.mp3 missing.mp3 notes.txt");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.OutLines().size(), 1u) << run.out;
  EXPECT_NE(run.OutLines()[0].find("wrote good.mp3 -> out/good.wav"), std::string::npos);
  for (const char* text : {"missing.mp3", "notes.txt: not a song", "Wrote 1 of 3", "Failed (2):"}) {
    EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
  }
}

TEST_F(LibraryTest, JsonGivesOneObjectPerSongWithEveryStatus) {
  Song(kSong, "good.mp3");
  Song(kOtherSong, "slow.mp3");
  const fs::path cut = Song("mpeg1-l3-cbr128-stereo-id3v1.mp3", "cut.mp3");
  fs::resize_file(cut, fs::file_size(cut) / 6);
  Song(kSong, "kept.mp3");
  ASSERT_EQ(Cli("decode -q -o out kept.mp3").status, 0);  // an earlier run wrote it
  const LibraryRun run =
      Cli("decode --json --no-clobber -j 1 -o out good.mp3 slow.mp3 cut.mp3 kept.mp3 gone.mp3");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_EQ(lines.size(), 5u) << run.out;
  auto line_of = [&](const std::string& source) {
    for (const std::string& line : lines) {
      if (line.find("{\"schema_version\": 1, \"path\": \"" + source + "\", ") == 0) return line;
    }
    return std::string("no line for " + source);
  };
  auto frames = [&](const char* wav) {
    return std::to_string(testing::ReadWav(dir_ / "out" / wav).frames());
  };
  EXPECT_EQ(line_of("good.mp3"),
            "{\"schema_version\": 1, \"path\": \"good.mp3\", \"path_latin1\": false, "
            "\"output\": \"out/good.wav\", \"output_latin1\": false, \"status\": \"written\", "
            "\"reason\": null, \"samples\": " +
                frames("good.wav") + ", \"seconds\": 1, \"action\": \"write\", \"previous\": null}");
  // 22,050 Hz: the seconds come from the samples and the song's own rate.
  EXPECT_NE(line_of("slow.mp3").find("\"samples\": " + frames("slow.wav") + ", \"seconds\": 2,"),
            std::string::npos)
      << line_of("slow.mp3");
  EXPECT_NE(line_of("cut.mp3").find("\"status\": \"damaged\", \"reason\": \"\\\""),
            std::string::npos)
      << line_of("cut.mp3");
  EXPECT_NE(line_of("cut.mp3").find("ends early"), std::string::npos) << line_of("cut.mp3");
  EXPECT_EQ(line_of("kept.mp3"),
            "{\"schema_version\": 1, \"path\": \"kept.mp3\", \"path_latin1\": false, "
            "\"output\": \"out/kept.wav\", \"output_latin1\": false, \"status\": \"skipped\", "
            "\"reason\": \"already there\", "
            "\"samples\": 0, \"seconds\": 0, \"action\": \"skip\", \"previous\": null}");
  EXPECT_NE(line_of("gone.mp3").find("\"status\": \"failed\", \"reason\": \""), std::string::npos)
      << line_of("gone.mp3");
  EXPECT_NE(run.err.find("Failed (1):"), std::string::npos) << run.err;
}

TEST_F(LibraryTest, SongListsFromStandardInputAndFromAFile) {
  MakeLibrary();
  Song(kOtherSong, "loose/extra.mp3");
  // Playlist rules: a byte-order mark, comments, "N,path" lines, blank
  // lines; relative paths from the current folder. A folder is walked.
  const std::string list =
      "\xEF\xBB\xBF#EXTM3U\n# a comment\nloose/extra.mp3\n\n3,Music/Album 10\n";
  testing::WriteFileBytes(dir_ / "songs.txt", testing::Bytes(list.begin(), list.end()));
  for (const char* args : {"info --format '%FN,T%' -", "info --format '%FN,T%' --from songs.txt",
                           "info --format '%FN,T%' --from=songs.txt"}) {
    SCOPED_TRACE(args);
    const LibraryRun run = Cli(args, list);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "extra.mp3\n01 Intro.mp3\n");
  }
  const LibraryRun decode = Cli("decode -q -o out - Music/.sync", list);
  EXPECT_EQ(decode.status, 0) << decode.err;
  EXPECT_EQ(Files(dir_ / "out"),
            (std::vector<std::string>{"01 Intro (2).wav", "01 Intro.wav", "extra.wav"}));
  // A list entry that is not a song is named with the list it came from.
  const LibraryRun bad = Cli("decode -q -o out2 -", "notes.txt\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("notes.txt: not a song (.mp3, .mp2, .mp1), listed in standard input"),
            std::string::npos)
      << bad.err;
  EXPECT_EQ(Cli("decode -o out3 --from missing.txt").status, 1);
}

TEST_F(LibraryTest, NameTemplateGivesSafeUniqueNamesInsideTheOutputFolder) {
  struct Case {
    const char* label;
    const char* name_template;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"artist and title, slash replaced",
       "%A,T% - %T,T%",
       {"AC_DC - Back.wav", "AC_DC - Back (2).wav", "No Tag - .wav"}},
      {"empty expansion keeps the song's name", "%T,T%", {"Back.wav", "Back (2).wav", "c.wav"}},
      // A tag's "/" makes no folder; the template's do, below "out" only.
      {"folders from the template",
       "%A,T%/%T,T%",
       {"AC_DC/Back.wav", "AC_DC/Back (2).wav", "No Tag/c.wav"}},
  };
  Song(kSong, "a.mp3");
  Song(kSong, "b.mp3");
  Song(kSong, "c.mp3");
  for (const char* song : {"a.mp3", "b.mp3"}) {
    ASSERT_EQ(Cli(std::string("tag ") + song + " --artist AC/DC --title Back").status, 0);
  }
  ASSERT_EQ(Cli("tag c.mp3 --artist 'No Tag'").status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_ / "out");
    const LibraryRun run = Cli(std::string("decode -q -j 1 -o out --name ") +
                               ShellQuote(c.name_template) + " a.mp3 b.mp3 c.mp3");
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(dir_ / "out"), expected);
    // Nothing beside the output folder: 3 songs, stdin.txt and stderr.txt.
    EXPECT_EQ(Files(dir_.path()).size(), 5u + expected.size());
  }
  // A template that climbs out of the folder, or names an empty folder, is
  // refused before anything is written.
  for (const char* name_template :
       {"../%T,T%", "%A,T%/./%T,T%", "/%T,T%", "%A,T%//%T,T%", "%A,T%/", "%A,T%/.."}) {
    SCOPED_TRACE(name_template);
    fs::remove_all(dir_ / "out");
    const LibraryRun run =
        Cli(std::string("decode -q -o out --name ") + ShellQuote(name_template) + " a.mp3");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("--name"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
}

// The library layout: folders from the tags, parts that are missing left
// out, no "00" for a missing track; a song that fails leaves none of the
// folders made for it.
TEST_F(LibraryTest, NameTemplateMakesFoldersAndLeavesOutWhatIsMissing) {
  struct Case {
    const char* label;
    const char* options;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"artist and album folders",
       "--name '%A,T%/%ALB,T%/%[%%TR,R,2,0% %]%%T,T%' a.mp3 b.mp3 c.mp3 cut.mp3",
       {"Café Noir.wav", "c.wav", "Ärtist/Albüm/03 Café Noir.wav"}},
      {"a missing track is no 00",
       "--name '%TR,R,2,0% %T,T%' a.mp3 c.mp3",
       {"03 Café Noir.wav", "c.wav"}},
      {"optional parts",
       "--name '%[%%G,T% - %]%%[%%Y,T% - %]%%T,T%' b.mp3 a.mp3",
       {"Café Noir.wav", "Rock - Café Noir.wav"}},
      {"below the kept tree, portable",
       "--keep-tree --portable-names --name '%A,T%/%T,T%' Music",
       {"Jazz/Who_/Why_.wav"}},
  };
  Song(kSong, "a.mp3");
  Song(kSong, "b.mp3");
  Song(kSong, "c.mp3");
  Song(kSong, "Music/Jazz/d.mp3");
  ASSERT_EQ(Cli("tag a.mp3 --artist Ärtist --album Albüm --title 'Café Noir' --track 3 "
                "--genre Rock")
                .status,
            0);
  ASSERT_EQ(Cli("tag b.mp3 --title 'Café Noir'").status, 0);
  ASSERT_EQ(Cli("tag Music/Jazz/d.mp3 --artist 'Who?' --title 'Why:'").status, 0);
  // Only the ID3v2 tag of a song (Ärtist, Ålbum): named, then not decoded.
  const testing::Bytes tagged = testing::ReadFileBytes(testing::DataPath("tags/id3v24-utf8.mp3"));
  const std::size_t tag_size =
      10 + ((tagged[6] << 21) | (tagged[7] << 14) | (tagged[8] << 7) | tagged[9]);
  testing::WriteFileBytes(dir_ / "cut.mp3",
                          testing::Bytes(tagged.begin(), tagged.begin() + tag_size));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_ / "out");
    const LibraryRun run = Cli(std::string("decode -q -j 2 -o out ") + c.options);
    EXPECT_EQ(run.status, std::string(c.options).find("cut.mp3") != std::string::npos ? 1 : 0)
        << run.err;
    std::vector<std::string> expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(dir_ / "out"), expected);
    EXPECT_FALSE(fs::exists(dir_ / "out/Ärtist/Ålbum"));
  }
}

// A keyword no tag fills gives nothing, so a song without the tags the
// template needs keeps its own name instead of "Unknown Artist - Unknown
// Title (N)"; ID3v2 and APE tags name the songs that carry them.
TEST_F(LibraryTest, NameTemplateReadsEveryTagAndFallsBackWithoutThem) {
  Song(kSong, "untagged.mp3");
  Song(kSong, "also untagged.mp3");
  Song("tags/id3v24-utf8.mp3", "v24.mp3");
  Song("tags/ape-id3v1.mp3", "ape.mp3");
  Song("tags/genre-ref.mp3", "title only.mp3");
  const LibraryRun run =
      Cli("decode -q -j 1 -o out --name '%A,T% - %T,T%' untagged.mp3 "
          "'also untagged.mp3' v24.mp3 ape.mp3 'title only.mp3'");
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> expected = {"untagged.wav", "also untagged.wav", "Ärtist - Ναι 夜曲.wav",
                                       "APE Ärtist - APE Title.wav", " - Referenced.wav"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(dir_ / "out"), expected);
}

TEST_F(LibraryTest, UnreadableSubfolderIsReportedAndTheRestListed) {
  MakeLibrary();
  Song(kSong, "Music/Locked/secret.mp3");
  fs::permissions(dir_ / "Music/Locked", fs::perms::none);
  std::string prefix;
  if (::geteuid() == 0) {
    // Root reads any folder: list it as an unprivileged user instead.
    if (testing::RunCommand("command -v setpriv >/dev/null") != 0) {
      GTEST_SKIP() << "running as root without setpriv: cannot make the folder unreadable";
    }
    fs::permissions(dir_.path(), fs::perms::all);
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const LibraryRun run = Cli("info --format '%FN,T%' Music", "", prefix);
  fs::permissions(dir_ / "Music/Locked", fs::perms::owner_all);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "01 INTRO.MP3\n01 Intro.mp3\n01 Intro.mp3\n");
  EXPECT_NE(run.err.find("Music/Locked: cannot be read: Permission denied"), std::string::npos)
      << run.err;
}

// Listed songs keep their folders under the base folder; whatever the list
// says, nothing lands outside the output folder.
TEST_F(LibraryTest, KeepTreeForListedSongsUnderTheirBase) {
  struct Case {
    const char* label;
    const char* options;
    int status;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      // Default base: "Music", the deepest folder holding every listed song.
      {"common folder",
       "",
       0,
       {"Album 10/01 Intro.wav", "Album 2/01 INTRO.wav", "Album 2/01 Intro (2).wav"}},
      {"base above it",
       "--base .",
       0,
       {"Music/Album 10/01 Intro.wav", "Music/Album 2/01 INTRO.wav",
        "Music/Album 2/01 Intro (2).wav"}},
      // Songs outside the base fail by name; the one below it is written.
      {"base leaves songs out", "--base 'Music/Album 10'", 1, {"01 Intro.wav"}},
  };
  MakeLibrary();
  // "." and ".." in a listed path are resolved by name.
  const std::string list =
      "Music/Album 2/01 INTRO.MP3\nMusic/./Album 2/01 Intro.mp3\n"
      "Music/Album 2/../Album 10/01 Intro.mp3\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_ / "out");
    const LibraryRun run =
        Cli(std::string("decode -q -j 2 --keep-tree -o out ") + c.options + " -", list);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(Files(dir_ / "out"), c.files);
  }
  const LibraryRun outside = Cli("decode -q --keep-tree --base 'Music/Album 10' -o out -", list);
  EXPECT_NE(
      outside.err.find("Music/Album 2/01 INTRO.MP3: outside the --base folder Music/Album 10"),
      std::string::npos)
      << outside.err;

  // A list and a playlist with songs far apart: ".." never climbs out of "out".
  Song(kOtherSong, "far/away/extra.mp3");
  testing::WriteFileBytes(dir_ / "Music/mix.m3u",
                          testing::Bytes{'.', '.', '/', 'f', 'a', 'r', '/', 'a', 'w', 'a', 'y',
                                         '/', 'e', 'x', 't', 'r', 'a', '.', 'm', 'p', '3', '\n'});
  fs::remove_all(dir_ / "out");
  const LibraryRun far = Cli("decode -q --keep-tree -o out/inner Music/mix.m3u --from list.txt");
  EXPECT_EQ(far.status, 1) << far.err;  // list.txt is missing: said, and the rest decoded
  EXPECT_EQ(Files(dir_ / "out"), (std::vector<std::string>{"inner/extra.wav"}));
  testing::WriteFileBytes(dir_ / "list.txt", testing::Bytes(list.begin(), list.end()));
  fs::remove_all(dir_ / "out");
  EXPECT_EQ(Cli("decode -q --keep-tree -o out/inner Music/mix.m3u --from list.txt").status, 0);
  EXPECT_EQ(Files(dir_ / "out"),
            (std::vector<std::string>{
                "inner/Music/Album 10/01 Intro.wav", "inner/Music/Album 2/01 INTRO.wav",
                "inner/Music/Album 2/01 Intro (2).wav", "inner/far/away/extra.wav"}));
}

// Names from tags and folders, made fit for FAT, exFAT and NTFS; names that
// map alike are still numbered apart.
TEST_F(LibraryTest, PortableNamesForEveryFileAndFolderMade) {
  Song(kSong, "Music/Live: Part 1./a.mp3");
  Song(kSong, "Music/Live: Part 1./b.mp3");
  Song(kSong, "Music/.hidden album/con.mp3");
  ASSERT_EQ(Cli("tag 'Music/Live: Part 1./a.mp3' --artist 'Who?' --title 'Why: Me*'").status, 0);
  ASSERT_EQ(Cli("tag 'Music/Live: Part 1./b.mp3' --artist 'Who*' --title 'Why? Me:'").status, 0);
  const std::string list =
      "Music/Live: Part 1./a.mp3\nMusic/Live: Part 1./b.mp3\n"
      "Music/.hidden album/con.mp3\n";
  const LibraryRun run =
      Cli("decode -q -j 1 --keep-tree --portable-names --name '%A,T% - %T,T%' -o out -", list);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Files(dir_ / "out"), (std::vector<std::string>{"Live_ Part 1/Who_ - Why_ Me_ (2).wav",
                                                           "Live_ Part 1/Who_ - Why_ Me_.wav",
                                                           "_hidden album/con_.wav"}));
  EXPECT_NE(run.out.find("-> out/_hidden album/con_.wav"), std::string::npos) << run.out;
  // Without the option the names stay as the tags and folders give them.
  const LibraryRun plain =
      Cli("decode -q -j 1 --keep-tree --name '%A,T% - %T,T%' -o plain -", list);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(fs::exists(dir_ / "plain/Live: Part 1./Who? - Why: Me*.wav"));
}

TEST_F(LibraryTest, NewOptionsNeedTheirValues) {
  for (const char* args :
       {"decode -o out --name", "decode -o out --from", "info --from", "decode -o out",
        "decode -o out --keep-tree a.mp3 --base", "decode -o out --base . a.mp3"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli(args).status, 2);
  }
}

}  // namespace
}  // namespace spinvert
