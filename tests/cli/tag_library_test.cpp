// spinvert-cli tag as a library tool: several songs in one call, the fields
// libraries keep (album artist, disc and track totals, any genre, a date,
// a cover), --dry-run, and what mutagen and ffprobe read back. The songs
// and covers are made at test time with ffmpeg and lame.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

// How a song is made: each kind of tag a song may come with.
enum class Kind { kId3v24, kId3v23, kId3v1Only, kUntagged };

// One second of a tone as MP3, tagged Old / Jazz / track 1 of 3 by ffmpeg
// (ID3v2) or lame (ID3v1).
void MakeSong(Kind kind, const fs::path& song, const testing::TempDir& dir) {
  const std::string tone = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 ";
  const std::string tags = "-metadata title=Old -metadata genre=Jazz -metadata track=1/3 ";
  std::string command;
  switch (kind) {
    case Kind::kId3v24:
    case Kind::kId3v23:
      command = tone + "-c:a libmp3lame -b:a 64k " + tags + "-id3v2_version " +
                (kind == Kind::kId3v24 ? "4 " : "3 ") + ShellQuote(song.string());
      break;
    case Kind::kId3v1Only:
      command = tone + ShellQuote((dir / "tone.wav").string()) +
                " && lame --quiet --id3v1-only --tt Old --tg Jazz --tn 1 " +
                ShellQuote((dir / "tone.wav").string()) + " " + ShellQuote(song.string());
      break;
    case Kind::kUntagged:
      command = tone + "-c:a libmp3lame -b:a 64k -id3v2_version 0 " + ShellQuote(song.string());
      break;
  }
  ASSERT_EQ(testing::RunCommand(command), 0) << command;
}

// A 16x16 image; `format` is "png" or "mjpeg".
void MakeImage(const fs::path& image, const std::string& format) {
  ASSERT_EQ(testing::RunCommand("ffmpeg -v error -y -f lavfi -i color=red:s=16x16 -frames:v 1 "
                                "-c:v " +
                                format + " -f image2 " + ShellQuote(image.string())),
            0);
}

// What mutagen and ffprobe read from a song, as "reader.field=value" lines:
// the ID3v2 frames a library tool edits, the ID3v1 genre code, and the
// pictures as "type:mime:digest" (mutagen) or codec names (ffprobe).
constexpr const char* kPeerScript = R"(
import hashlib, json, subprocess, sys
from mutagen.id3 import ID3, ID3NoHeaderError, ParseID3v1
path = sys.argv[1]
digest = lambda data: hashlib.sha1(data).hexdigest()[:12]
try:
    tags = ID3(path, load_v1=False)  # ID3v2.3's TYER and TDAT read as one TDRC
    for key in ("TIT2", "TPE2", "TPOS", "TRCK", "TDRC"):
        if key in tags:
            print("mutagen.%s=%s" % (key, tags[key].text[0]))
    if "TCON" in tags:
        print("mutagen.TCON=%s" % "/".join(tags["TCON"].genres))
    print("mutagen.APIC=%s" % " ".join(sorted(
        "%d:%s:%s" % (f.type, f.mime, digest(f.data)) for f in tags.getall("APIC"))))
except ID3NoHeaderError:
    print("mutagen.ID3v2=none")
with open(path, "rb") as song:
    song.seek(-128, 2)
    block = song.read(128)
print("id3v1.genre=%d" % block[127] if block[:3] == b"TAG" else "id3v1=none")
probe = json.loads(subprocess.run(
    ["ffprobe", "-v", "quiet", "-show_format", "-show_streams", "-of", "json", path],
    capture_output=True, check=True).stdout)
for key in ("title", "album_artist", "disc", "track", "genre", "date"):
    if key in probe["format"].get("tags", {}):
        print("ffprobe.%s=%s" % (key, probe["format"]["tags"][key]))
print("ffprobe.pictures=%s" % " ".join(sorted(
    s["codec_name"] for s in probe["streams"] if s["disposition"]["attached_pic"])))
for image in sys.argv[2:]:
    print("image.%s=%s" % (image.rsplit("/", 1)[-1], digest(open(image, "rb").read())))
)";

std::map<std::string, std::string> ReadBack(const fs::path& song, const testing::TempDir& dir,
                                            const std::string& images = {}) {
  std::string out;
  EXPECT_EQ(testing::RunPython(kPeerScript, ShellQuote(song.string()) + " " + images, dir, &out), 0)
      << out;
  return testing::KeyValueLines(out);
}

class TagLibraryTest : public ::testing::Test {
 protected:
  testing::CliResult Tag(const std::string& args) { return testing::RunCli("tag " + args, dir_); }
  std::string Path(const std::string& name) const { return ShellQuote((dir_ / name).string()); }
  testing::TempDir dir_;
};

// One call edits a song of each kind; mutagen and ffprobe read the same
// values back from all of them (a song without ID3v2 gets an ID3v2.4 tag
// for fields ID3v1 cannot hold), and ID3v1 keeps its genre for a genre
// outside its table, which the tool says for each song.
TEST_F(TagLibraryTest, OneCallGivesEverySongTheLibraryFields) {
  const struct {
    const char* name;
    Kind kind;
    const char* title;        // as the song was made
    const char* id3v1_genre;  // after the edit: kept, or made from the ID3v2 tag
  } songs[] = {
      {"v24.mp3", Kind::kId3v24, "Old", "8"},
      {"v23.mp3", Kind::kId3v23, "Old", "8"},
      {"v1.mp3", Kind::kId3v1Only, "Old", "8"},
      {"bare.mp3", Kind::kUntagged, nullptr, "255"},
  };
  std::string files;
  for (const auto& song : songs) {
    MakeSong(song.kind, dir_ / song.name, dir_);
    files += Path(song.name) + " ";
  }
  MakeImage(dir_ / "cover.jpg", "mjpeg");
  const testing::CliResult run =
      Tag(files +
          "--album-artist 'Ünï Band' --track 4/11 --disc=1/2 --genre J-Pop --year 2021-03-04 "
          "--cover " +
          Path("cover.jpg"));
  EXPECT_EQ(run.status, 0) << run.err;
  for (const auto& song : songs) {
    SCOPED_TRACE(song.name);
    EXPECT_NE(run.out.find("File: " + (dir_ / song.name).string() + "\n"), std::string::npos);
    EXPECT_NE(run.err.find(song.name + std::string(": ID3v1 has no genre \"J-Pop\"; its genre "
                                                   "stays ")),
              std::string::npos)
        << run.err;
    auto got = ReadBack(dir_ / song.name, dir_, (dir_ / "cover.jpg").string());
    std::map<std::string, std::string> expected = {
        {"mutagen.TPE2", "Ünï Band"},
        {"mutagen.TPOS", "1/2"},
        {"mutagen.TRCK", "4/11"},
        {"mutagen.TDRC", "2021-03-04"},
        {"mutagen.TCON", "J-Pop"},
        {"mutagen.APIC", "3:image/jpeg:" + got["image.cover.jpg"]},
        {"id3v1.genre", song.id3v1_genre},
        {"ffprobe.album_artist", "Ünï Band"},
        {"ffprobe.disc", "1/2"},
        {"ffprobe.track", "4/11"},
        {"ffprobe.genre", "J-Pop"},
        {"ffprobe.date", "2021-03-04"},
        {"ffprobe.pictures", "mjpeg"},
        {"image.cover.jpg", got["image.cover.jpg"]},
    };
    if (song.title != nullptr) {
      expected["mutagen.TIT2"] = song.title;
      expected["ffprobe.title"] = song.title;
    }
    EXPECT_EQ(got, expected);
  }
}

// --genre: a table name (any case) sets ID3v1's code and goes to ID3v2 as
// written; a code goes as its name; other text leaves ID3v1's code; empty
// removes both. --track and --disc write what is given: a number alone
// drops the total.
TEST_F(TagLibraryTest, GenreTrackAndDiscAreWrittenAsGiven) {
  const struct {
    const char* args;
    std::map<std::string, std::string> expected;  // the values that must read back so
  } steps[] = {
      {"--genre rock --track 7",
       {{"mutagen.TCON", "rock"},
        {"id3v1.genre", "17"},
        {"mutagen.TRCK", "7"},
        {"ffprobe.track", "7"}}},
      {"--genre=80 --track=7/12 --disc 2",
       {{"mutagen.TCON", "Folk"},
        {"id3v1.genre", "80"},
        {"mutagen.TRCK", "7/12"},
        {"mutagen.TPOS", "2"}}},
      {"--genre 'Post-Rock Ünï'",
       {{"mutagen.TCON", "Post-Rock Ünï"},
        {"id3v1.genre", "80"},
        {"ffprobe.genre", "Post-Rock Ünï"}}},
      {"--genre '' --track 0 --disc 0", {{"id3v1.genre", "255"}}},
  };
  MakeSong(Kind::kId3v24, dir_ / "song.mp3", dir_);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args);
    const testing::CliResult run = Tag(Path("song.mp3") + " " + step.args);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto got = ReadBack(dir_ / "song.mp3", dir_);
    for (const auto& [key, value] : step.expected) {
      EXPECT_EQ(got.count(key) != 0 ? got.at(key) : "(missing)", value) << key;
    }
  }
  // The last step removed them.
  const auto got = ReadBack(dir_ / "song.mp3", dir_);
  for (const char* key : {"mutagen.TCON", "mutagen.TRCK", "mutagen.TPOS", "ffprobe.track"}) {
    EXPECT_EQ(got.count(key), 0U) << key;
  }
}

// The cover's MIME type comes from its bytes, whatever its name; a file
// that is no JPEG or PNG is refused before any song is touched;
// --remove-cover removes every picture.
TEST_F(TagLibraryTest, CoverIsTakenByItsBytesAndRemoved) {
  MakeSong(Kind::kId3v23, dir_ / "song.mp3", dir_);
  MakeImage(dir_ / "looks.jpg", "png");  // a PNG named .jpg
  testing::WriteFileBytes(dir_ / "text.png", testing::Bytes(100, 'x'));
  const testing::Bytes before = testing::ReadFileBytes(dir_ / "song.mp3");
  testing::CliResult run = Tag(Path("song.mp3") + " --title New --cover " + Path("text.png"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is not a JPEG or PNG image; nothing was written"), std::string::npos)
      << run.err;
  run = Tag(Path("song.mp3") + " --cover " + Path("gone.png"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "song.mp3"), before);

  run = Tag(Path("song.mp3") + " --cover=" + Path("looks.jpg"));
  EXPECT_EQ(run.status, 0) << run.err;
  auto got = ReadBack(dir_ / "song.mp3", dir_, (dir_ / "looks.jpg").string());
  EXPECT_EQ(got["mutagen.APIC"], "3:image/png:" + got["image.looks.jpg"]);
  EXPECT_EQ(got["ffprobe.pictures"], "png");

  run = Tag(Path("song.mp3") + " --remove-cover");
  EXPECT_EQ(run.status, 0) << run.err;
  got = ReadBack(dir_ / "song.mp3", dir_);
  EXPECT_EQ(got["mutagen.APIC"], "");
  EXPECT_EQ(got["ffprobe.pictures"], "");
}

// A song that fails is reported and left alone; the others are edited and
// the status says that one failed.
TEST_F(TagLibraryTest, SeveralSongsOneFailingEditsTheOthers) {
  MakeSong(Kind::kId3v24, dir_ / "a.mp3", dir_);
  MakeSong(Kind::kId3v1Only, dir_ / "c.mp3", dir_);
  testing::WriteFileBytes(dir_ / "b.mp3", testing::Bytes(1000, 'x'));
  const testing::CliResult run =
      Tag(Path("a.mp3") + " " + Path("b.mp3") + " " + Path("c.mp3") + " --album-artist Band");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("b.mp3: "), std::string::npos) << run.err;
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "b.mp3"), testing::Bytes(1000, 'x'));
  for (const char* name : {"a.mp3", "c.mp3"}) {
    EXPECT_EQ(ReadBack(dir_ / name, dir_)["mutagen.TPE2"], "Band") << name;
  }
}

// --dry-run writes nothing and prints, per song, the merged fields that
// would change (and the tags a song would gain).
TEST_F(TagLibraryTest, DryRunPrintsTheChangesAndWritesNothing) {
  MakeSong(Kind::kId3v24, dir_ / "a.mp3", dir_);
  MakeSong(Kind::kId3v1Only, dir_ / "b.mp3", dir_);
  MakeImage(dir_ / "cover.png", "png");
  const testing::Bytes a = testing::ReadFileBytes(dir_ / "a.mp3");
  const testing::Bytes b = testing::ReadFileBytes(dir_ / "b.mp3");
  const testing::CliResult run =
      Tag(Path("a.mp3") + " " + Path("b.mp3") + " --dry-run --title Old --track 2/9 --cover " +
          Path("cover.png") + " --year 1999");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "a.mp3"), a);
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "b.mp3"), b);
  const std::string cover = "    Cover: (none) -> Front Cover, image/png, " +
                            std::to_string(fs::file_size(dir_ / "cover.png")) + " bytes\n";
  EXPECT_EQ(run.out, "File: " + (dir_ / "a.mp3").string() +
                         "\n"
                         "  would change:\n"
                         "    Year: (none) -> 1999\n"
                         "    Track: 1/3 -> 2/9\n" +
                         cover +
                         "    Tags: ID3v2.4 -> ID3v2.4, ID3v1.1\n"
                         "File: " +
                         (dir_ / "b.mp3").string() +
                         "\n"
                         "  would change:\n"
                         "    Year: (none) -> 1999\n"
                         "    Track: 1 -> 2/9\n" +
                         cover + "    Tags: ID3v1.1 -> ID3v2.4, ID3v1.1\n");
  // A song without an ID3v1 tag would gain one; one with it all would not change.
  const testing::CliResult same = Tag(Path("b.mp3") + " --dry-run --title Old --genre jazz");
  EXPECT_EQ(same.out, "File: " + (dir_ / "b.mp3").string() + "\n  nothing would change\n");
  EXPECT_EQ(Tag(Path("b.mp3") + " --dry-run").out,
            "File: " + (dir_ / "b.mp3").string() + "\n  nothing would change\n");
}

TEST_F(TagLibraryTest, BadValuesAreUsageErrors) {
  MakeSong(Kind::kId3v24, dir_ / "song.mp3", dir_);
  const testing::Bytes before = testing::ReadFileBytes(dir_ / "song.mp3");
  for (const char* args :
       {"--year 2021-13-01", "--year 21", "--year 2021-03-04T25", "--year=2021/03/04", "--track 3/",
        "--track /12", "--disc 256", "--disc 1/256", "--genre 256", "--cover ''"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Tag(Path("song.mp3") + " " + args).status, 2);
  }
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "song.mp3"), before);
  for (const char* args :
       {"--year 2021", "--year 2021-03", "--year 2021-03-04T10:20:30", "--year ''"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Tag(Path("song.mp3") + " " + args).status, 0);
  }
}

}  // namespace
}  // namespace spinvert
