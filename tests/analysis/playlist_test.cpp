// The playlist reader and the song-name helpers shared by the window's
// import and the command line's decode.
#include <gtest/gtest.h>

#include <cerrno>

#include "analysis/playlist.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

using Paths = std::vector<std::string>;

struct PlaylistCase {
  const char* name;
  std::string text;
  Paths expected;
};

void PrintTo(const PlaylistCase& c, std::ostream* os) {
  *os << c.name;
}

class ParsePlaylistTest : public ::testing::TestWithParam<PlaylistCase> {};

TEST_P(ParsePlaylistTest, GivesTheSongPaths) {
  EXPECT_EQ(ParsePlaylist(GetParam().text, "/lists"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ParsePlaylistTest,
    ::testing::Values(
        PlaylistCase{"ExtendedHeaderAndInfoLinesAreSkipped",
                     "#EXTM3U\n#EXTINF:123,Artist - Title\n/music/a.mp3\n#EXTINF:5,B\nb.mp3\n",
                     {"/music/a.mp3", "/lists/b.mp3"}},
        PlaylistCase{"FirstLineIsASongWhenThereIsNoHeader",
                     "/music/a.mp3\n/music/b.mp3",
                     {"/music/a.mp3", "/music/b.mp3"}},
        PlaylistCase{"ByteOrderMarkIsDropped", "\xEF\xBB\xBF/music/a.mp3\n", {"/music/a.mp3"}},
        PlaylistCase{"LinesEndAtCrLfCrOrLf",
                     "a.mp3\r\nb.mp3\rc.mp3\nd.mp3",
                     {"/lists/a.mp3", "/lists/b.mp3", "/lists/c.mp3", "/lists/d.mp3"}},
        PlaylistCase{"BlankLinesAreEntriesLeftAsTheyStand",
                     "\n  \na.mp3\n\t\n\nb.mp3\n\n",
                     {"", "  ", "/lists/a.mp3", "\t", "", "/lists/b.mp3", ""}},
        PlaylistCase{"BlanksBeforeAHashMakeNoComment", " #a.mp3\n", {"/lists/ #a.mp3"}},
        PlaylistCase{"NumberAndCommaGiveThePathAfterIt",
                     "12,/music/Song.mp3\n0,b.mp3\n",
                     {"/music/Song.mp3", "/lists/b.mp3"}},
        PlaylistCase{
            "CommaAfterTextIsPartOfThePath",
            "Earth, Wind & Fire/September.mp3\n-1,x.mp3\n1a,y.mp3\n",
            {"/lists/Earth, Wind & Fire/September.mp3", "/lists/-1,x.mp3", "/lists/1a,y.mp3"}},
        PlaylistCase{"NumberWithNothingAfterTheCommaIsAnEmptyEntry",
                     "12,\n/music/a.mp3\n",
                     {"", "/music/a.mp3"}},
        PlaylistCase{"BlanksAroundAPathAreKept", " a.mp3 \n", {"/lists/ a.mp3 "}},
        PlaylistCase{"ZeroByteEndsTheText", std::string("a.mp3\n\0b.mp3\n", 13), {"/lists/a.mp3"}},
        PlaylistCase{"EightBitBytesAreKept", "Caf\xE9.mp3\n", {"/lists/Caf\xE9.mp3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParsePlaylistFolderTest, RelativeEntriesStayRelativeWithoutAFolder) {
  EXPECT_EQ(ParsePlaylist("a.mp3\nsub/b.mp3\n/abs/c.mp3\n", ""),
            (Paths{"a.mp3", "sub/b.mp3", "/abs/c.mp3"}));
}

class ReadPlaylistTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    testing::WriteFileBytes(dir_ / name, testing::Bytes(text.begin(), text.end()));
    return (dir_ / name).string();
  }
  testing::TempDir dir_;
};

TEST_F(ReadPlaylistTest, ResolvesEntriesAgainstThePlaylistFolder) {
  const std::string list = Write("list.m3u", "#EXTM3U\r\nsong.mp3\r\nsub/other.mp3\r\n");
  Paths entries{"stale"};
  ASSERT_EQ(ReadPlaylist(list, entries), 0);
  EXPECT_EQ(entries, (Paths{(dir_ / "song.mp3").string(), (dir_ / "sub/other.mp3").string()}));
}

TEST_F(ReadPlaylistTest, MissingPlaylistGivesTheSystemErrorAndNoEntries) {
  Paths entries{"stale"};
  EXPECT_EQ(ReadPlaylist((dir_ / "none.m3u").string(), entries), ENOENT);
  EXPECT_TRUE(entries.empty());
}

TEST_F(ReadPlaylistTest, LatinOneLineFindsTheUtf8NamedSong) {
  Write("Caf\xC3\xA9.mp3", "x");  // the name on disk is UTF-8
  const std::string list = Write("list.m3u", "Caf\xE9.mp3\nNa\xEFve.mp3\n");
  Paths entries;
  ASSERT_EQ(ReadPlaylist(list, entries), 0);
  // The second has no file under either reading and keeps its bytes.
  EXPECT_EQ(entries,
            (Paths{(dir_ / "Caf\xC3\xA9.mp3").string(), (dir_ / "Na\xEFve.mp3").string()}));
}

TEST_F(ReadPlaylistTest, EightBitNameOnDiskIsPreferredAsItStands) {
  Write("Caf\xE9.mp3", "x");
  Write("Caf\xC3\xA9.mp3", "x");
  const std::string list = Write("list.m3u", "Caf\xE9.mp3\n");
  Paths entries;
  ASSERT_EQ(ReadPlaylist(list, entries), 0);
  EXPECT_EQ(entries, (Paths{(dir_ / "Caf\xE9.mp3").string()}));
}

TEST(SongPathTest, ExtensionRuleIgnoresAsciiCase) {
  for (const char* path : {"a.mp3", "a.MP3", "dir/b.Mp2", "c.mp1", ".mp3"}) {
    EXPECT_TRUE(IsSupportedSongPath(path)) << path;
  }
  for (const char* path : {"a.mp4", "a.mp3.wav", "mp3", "a.m3u", "a.mp", ""}) {
    EXPECT_FALSE(IsSupportedSongPath(path)) << path;
  }
  EXPECT_TRUE(IsPlaylistPath("list.M3U"));
  EXPECT_FALSE(IsPlaylistPath("list.m3u8"));
}

TEST(SongPathTest, WavNameReplacesTheExtensionOfTheFileNamePart) {
  EXPECT_EQ(WavNameFor("/music/Song.mp3"), "Song.wav");
  EXPECT_EQ(WavNameFor("Song.final.MP3"), "Song.final.wav");
  EXPECT_EQ(WavNameFor("/music.d/Song"), "Song.wav");
  EXPECT_EQ(WavNameFor("/music/.mp3"), ".wav");
}

TEST(UniqueNamesTest, SameNamesGetANumberInOneRun) {
  UniqueNames names;
  EXPECT_EQ(names.Claim("Song.wav"), "Song.wav");
  EXPECT_EQ(names.Claim("Song.wav"), "Song (2).wav");
  EXPECT_EQ(names.Claim("song.WAV"), "song (3).WAV");
  EXPECT_EQ(names.Claim("Song (2).wav"), "Song (2) (2).wav");
  EXPECT_EQ(names.Claim("Other.wav"), "Other.wav");
  EXPECT_EQ(names.Claim("NoExtension"), "NoExtension");
  EXPECT_EQ(names.Claim("NoExtension"), "NoExtension (2)");
}

}  // namespace
}  // namespace spinvert
