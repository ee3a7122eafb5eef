// The playlist reader and the song-name helpers shared by the window's
// import and the command line's decode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>

#include "analysis/playlist.h"
#include "analysis/text_encoding.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

using Paths = std::vector<std::string>;

// The text is a std::string because one case holds a zero byte, which a plain C string would end
// at. The expected paths are those given for the folder "/lists".
struct PlaylistCase {
  const char* name;
  std::string text;
  Paths expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name instead of
// dumping the bytes of the struct.
void PrintTo(const PlaylistCase& c, std::ostream* os) {
  *os << c.name;
}

class ParsePlaylistTest : public ::testing::TestWithParam<PlaylistCase> {};

// Only text goes in: neither "/lists" nor a song is created, so each result must follow from the
// text and the folder name.
TEST_P(ParsePlaylistTest, GivesTheSongPaths) {
  EXPECT_EQ(ParsePlaylist(GetParam().text, "/lists"), GetParam().expected);
}

// Each case name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores. In the blank-line case seven line ends give seven entries; the last one
// closes the final blank line and opens no eighth. The zero-byte text passes its length, 13, since
// otherwise the string would stop after "a.mp3" and its line end. "../music/a.mp3" climbs out of
// "/lists" to "/music/a.mp3", while the absolute "/abs/../d.mp3" keeps its dots.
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
        PlaylistCase{"EightBitBytesAreKept", "Caf\xE9.mp3\n", {"/lists/Caf\xE9.mp3"}},
        PlaylistCase{
            "RelativeEntriesAreTidiedByTheTextAlone",
            "../music/a.mp3\n./b.mp3\nsub/../c.mp3\nx//y.mp3\n/abs/../d.mp3\n",
            {"/music/a.mp3", "/lists/b.mp3", "/lists/c.mp3", "/lists/x/y.mp3", "/abs/../d.mp3"}},
        PlaylistCase{"AddressesStayAsWritten", "http://host//x.mp3\n", {"http://host//x.mp3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With an empty folder nothing is put in front, not even a slash, which would turn "a.mp3" into a
// path from the root.
TEST(ParsePlaylistFolderTest, RelativeEntriesStayRelativeWithoutAFolder) {
  EXPECT_EQ(ParsePlaylist("a.mp3\nsub/b.mp3\n/abs/c.mp3\n", ""),
            (Paths{"a.mp3", "sub/b.mp3", "/abs/c.mp3"}));
}

class ReadPlaylistTest : public ::testing::Test {
 protected:
  // Puts a file into the test's folder and returns its full path. The text is copied by iterators,
  // so zero and eight-bit bytes reach the disk unchanged.
  std::string Write(const std::string& name, const std::string& text) {
    testing::WriteFileBytes(dir_ / name, testing::Bytes(text.begin(), text.end()));
    return (dir_ / name).string();
  }
  // GoogleTest builds a new fixture for each test, so the files of one test are not seen by
  // another.
  testing::TempDir dir_;
};

TEST_F(ReadPlaylistTest, ResolvesEntriesAgainstThePlaylistFolder) {
  const std::string list = Write("list.m3u", "#EXTM3U\r\nsong.mp3\r\nsub/other.mp3\r\n");
  // The list starts with an old entry to show that reading replaces what the caller passed in and
  // does not append to it.
  Paths entries{"stale"};
  ASSERT_EQ(ReadPlaylist(list, entries).code(), 0);
  EXPECT_EQ(entries, (Paths{(dir_ / "song.mp3").string(), (dir_ / "sub/other.mp3").string()}));
}

TEST_F(ReadPlaylistTest, MissingPlaylistGivesTheSystemErrorAndNoEntries) {
  Paths entries{"stale"};
  // The folder exists and only the file is absent, so the system's error is ENOENT.
  const std::string path = (dir_ / "none.m3u").string();
  const platform::Status read = ReadPlaylist(path, entries);
  EXPECT_EQ(read.code(), ENOENT);
  // The text names the playlist and the reason.
  EXPECT_EQ(read.text(), "\"" + path + "\": " + PlaylistErrorText(ENOENT));
  // A failed read must clear the list too, or the caller would go on with the old entry.
  EXPECT_TRUE(entries.empty());
}

TEST_F(ReadPlaylistTest, LatinOneLineFindsTheUtf8NamedSong) {
  Write("Caf\xC3\xA9.mp3", "x");  // the name on disk is UTF-8
  // The byte E9 is "é" in Latin-1, while the name on disk spells it C3 A9, so the first entry
  // matches only once it is converted to UTF-8.
  const std::string list = Write("list.m3u", "Caf\xE9.mp3\nNa\xEFve.mp3\n");
  Paths entries;
  ASSERT_EQ(ReadPlaylist(list, entries).code(), 0);
  // The second has no file under either reading and keeps its bytes.
  EXPECT_EQ(entries,
            (Paths{(dir_ / "Caf\xC3\xA9.mp3").string(), (dir_ / "Na\xEFve.mp3").string()}));
}

// Both spellings exist on disk, so the order of the attempts decides: the bytes as written are
// tried before their Latin-1 reading. The file system must accept names that are not UTF-8.
TEST_F(ReadPlaylistTest, EightBitNameOnDiskIsPreferredAsItStands) {
  Write("Caf\xE9.mp3", "x");
  Write("Caf\xC3\xA9.mp3", "x");
  const std::string list = Write("list.m3u", "Caf\xE9.mp3\n");
  Paths entries;
  ASSERT_EQ(ReadPlaylist(list, entries).code(), 0);
  EXPECT_EQ(entries, (Paths{(dir_ / "Caf\xE9.mp3").string()}));
}

// Entries written by other systems, read from a playlist in <dir>/lists.
// The files <dir>/music/x.mp3 and <dir>/music/Caf\u00e9 x.mp3 exist; `want`
// is relative to <dir>, or starts with "=" for a text given whole.
struct ForeignCase {
  const char* name;
  // "<win>" stands for the same folder with its slashes turned into backslashes.
  std::string entry;  // "<dir>" stands for the temporary folder
  // A leading "moved:" puts the playlist into <dir>/music, next to the song, instead of
  // <dir>/lists.
  std::string want;
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
  *os << c.name;
}

class ForeignEntryTest : public ::testing::TestWithParam<ForeignCase> {};

// The search starts again at the front after each replacement, so `dir` must not itself contain
// "<dir>", or the loop would not end. The 5 is the length of that mark.
std::string ReplaceDir(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

TEST_P(ForeignEntryTest, NamesTheFileMeant) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  std::filesystem::create_directories(dir / "lists");
  std::filesystem::create_directories(dir / "music");
  testing::WriteFileBytes(dir / "music/x.mp3", {'x'});
  testing::WriteFileBytes(dir / "music/Caf\xC3\xA9 x.mp3", {'x'});
  // A name with backslashes is a plain name here; as written it wins.
  testing::WriteFileBytes(dir / "lists/..\\music\\here.mp3", {'x'});
  // A playlist that moved together with its songs.
  testing::WriteFileBytes(dir / "music/moved.m3u", {});

  // A root of /tmp/t becomes \tmp\t, so "D:<win>\music\x.mp3" reads as D:\tmp\t\music\x.mp3.
  // Without the drive and with the slashes turned, that is the real file.
  std::string backslashed = root;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  std::string text = ReplaceDir(GetParam().entry, root);
  for (std::size_t at; (at = text.find("<win>")) != std::string::npos;) {
    text.replace(at, 5, backslashed);
  }
  // Position 0 means the text starts with the mark; substr(6) then cuts off its six characters.
  const bool moved = GetParam().want.find("moved:") == 0;
  const std::string want_text = moved ? GetParam().want.substr(6) : GetParam().want;
  const std::filesystem::path list = dir / (moved ? "music/moved.m3u" : "lists/list.m3u");
  // For a moved playlist this fills the empty moved.m3u made above; the other cases get a new
  // list.m3u.
  testing::WriteFileBytes(list, testing::Bytes(text.begin(), text.end()));

  Paths entries;
  ASSERT_EQ(ReadPlaylist(list.string(), entries).code(), 0);
  const std::string want =
      want_text[0] == '=' ? ReplaceDir(want_text.substr(1), root) : root + "/" + want_text;
  EXPECT_EQ(entries, (Paths{want}));
}

// The escapes are decoded even when no file is there: in "n%6Fne.mp3" the %6F is "o", which gives
// none.mp3. A Windows path that matches nothing goes back to its written form instead, with its
// backslashes and drive letter.
INSTANTIATE_TEST_SUITE_P(
    Forms, ForeignEntryTest,
    ::testing::Values(
        ForeignCase{"RelativeEntryIsTidied", "../music/./x.mp3\n", "music/x.mp3"},
        ForeignCase{"WindowsRelativePath", "..\\music\\x.mp3\r\n", "music/x.mp3"},
        ForeignCase{"WindowsPathWithDriveFromTheRoot", "D:<win>\\music\\x.mp3\r\n", "music/x.mp3"},
        ForeignCase{"WindowsPathWithForwardSlashes", "c:<dir>/music/x.mp3\n", "music/x.mp3"},
        ForeignCase{"WindowsPathOfAPlaylistMovedWithItsSongs", "D:\\Music\\x.mp3\r\n",
                    "moved:music/x.mp3"},
        ForeignCase{"WindowsPathThatNamesNothingStaysAsWritten", "..\\music\\none.mp3\n",
                    "=..\\music\\none.mp3"},
        ForeignCase{"WindowsDrivePathThatNamesNothingStaysAsWritten", "C:\\Music\\nothere.mp3\n",
                    "=C:\\Music\\nothere.mp3"},
        ForeignCase{"EntryAsWrittenWinsOverTheWindowsReading", "..\\music\\here.mp3\n",
                    "lists/..\\music\\here.mp3"},
        ForeignCase{"FileAddressWithPercentEscapes", "file://<dir>/music/Caf%C3%A9%20x.mp3\n",
                    "music/Caf\xC3\xA9 x.mp3"},
        ForeignCase{"FileAddressOfLocalhost", "FILE://localhost<dir>/music/x.mp3\n", "music/x.mp3"},
        ForeignCase{"FileAddressOfAMissingFileGivesItsPath", "file://<dir>/music/n%6Fne.mp3\n",
                    "music/none.mp3"},
        ForeignCase{"FileAddressOfAnotherHostIsNotAPath", "file://server<dir>/music/x.mp3\n",
                    "=file://server<dir>/music/x.mp3"},
        ForeignCase{"WebAddressStaysAsWritten", "http://host/x.mp3\n", "=http://host/x.mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Inputs that are not playlists a person wrote: each is refused at once with
// the reader's own error, and nothing is kept.
TEST_F(ReadPlaylistTest, RefusesWhatCannotBeAPlaylistQuickly) {
  const std::string zero = (dir_ / "zero.m3u").string();
  // The link has an ordinary name but leads to a device that never ends, so the kind of the target
  // must be looked at, not that of the link.
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string fifo = (dir_ / "fifo.m3u").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening must not wait
  const std::string sparse = (dir_ / "sparse.m3u").string();
  {
    const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // This sets a length of 3 GiB without writing data, so the test needs hardly any disk space.
    // The 64-bit type keeps the shift from overflowing an int.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{3} << 30), 0);
    ::close(fd);
  }
  // A good entry comes before the overlong line, so the check for an empty list also shows that
  // entries already read are dropped on failure.
  const std::string long_line =
      Write("long.m3u", "a.mp3\n" + std::string(kMaxPlaylistLineBytes + 1, 'n') + ".mp3\n");

  // The constants are the reader's own codes, while the folder gives the system's EISDIR; both
  // kinds come back through the same status.
  const struct {
    std::string path;
    int error;
  } cases[] = {{zero, kPlaylistNotAFile},         {fifo, kPlaylistNotAFile},
               {"/dev/null", kPlaylistNotAFile},  {sparse, kPlaylistTooLarge},
               {long_line, kPlaylistLineTooLong}, {dir_.path().string(), EISDIR}};
  for (const auto& c : cases) {
    Paths entries{"stale"};
    // The time limit tells a refusal by kind or size from one reached only after reading
    // gigabytes.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadPlaylist(c.path, entries).code(), c.error) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
    EXPECT_TRUE(entries.empty()) << c.path;
    // Each code, the reader's own or the system's, must have a text to show to the user.
    EXPECT_NE(PlaylistErrorText(c.error), "") << c.path;
  }
}

// Limits bound what is kept, not what is skipped: a long comment is read
// past, and a line just at the limit is still an entry.
TEST_F(ReadPlaylistTest, LongCommentsAndLinesAtTheLimitAreRead) {
  // The name takes four bytes less than the limit and ".mp3" fills them, so the line is exactly at
  // the limit. The "\r\n" after it must not count.
  const std::string at_limit = std::string(kMaxPlaylistLineBytes - 4, 'n') + ".mp3";
  // The comment line holds 1 MiB of filler. The last line has no line end and must still give its
  // entry.
  const std::string list =
      Write("list.m3u", "#EXTINF:1," + std::string(1 << 20, 'c') + "\n" + at_limit + "\r\nb.mp3");
  Paths entries;
  ASSERT_EQ(ReadPlaylist(list, entries).code(), 0);
  EXPECT_EQ(entries, (Paths{(dir_ / at_limit).string(), (dir_ / "b.mp3").string()}));
}

// A file of nothing but line ends would be millions of blank entries.
TEST_F(ReadPlaylistTest, RefusesMoreEntriesThanItKeeps) {
  // The file is one byte below the size limit, so the refusal can only come from the number of
  // entries, one for each line end.
  const std::string list = Write("blank.m3u", std::string(kMaxPlaylistBytes - 1, '\n'));
  Paths entries;
  EXPECT_EQ(ReadPlaylist(list, entries).code(), kPlaylistTooManyEntries);
  EXPECT_TRUE(entries.empty());
}

// The reader streams the file in blocks; its entries are the text parser's
// (plus the folder), whatever falls on a block boundary.
TEST_F(ReadPlaylistTest, StreamedReadingAgreesWithTheTextParser) {
  // The fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  // The pieces have different lengths, so they drift across the block boundaries. A "\r" drawn
  // just before a "\n" also forms one line end, and a byte order mark inside the text is not the
  // one that is dropped.
  const std::string pieces[] = {"a.mp3", "\r", "\n", "\r\n", "#c", "12,", " ", "\xEF\xBB\xBF"};
  for (int round = 0; round < 20; ++round) {
    std::string text = round % 2 == 0 ? "\xEF\xBB\xBF" : "";
    while (text.size() < 200000) text += pieces[random() % std::size(pieces)];
    // Rounds 0, 5, 10 and 15 get a zero byte well past the start. The index is valid because the
    // loop above fills at least 200,000 bytes.
    if (round % 5 == 0) text[150000] = '\0';
    const std::string list = Write("list.m3u", text);
    Paths entries;
    ASSERT_EQ(ReadPlaylist(list, entries).code(), 0);
    // None of the named songs exists in the folder, so the reader's search for other spellings
    // changes nothing and both results can be compared directly.
    EXPECT_EQ(entries, ParsePlaylist(text, dir_.path().string())) << "round " << round;
  }
}

TEST(SongPathTest, ExtensionRuleIgnoresAsciiCase) {
  // A name that is nothing but the extension, ".mp3", counts as a song.
  for (const char* path : {"a.mp3", "a.MP3", "dir/b.Mp2", "c.mp1", ".mp3"}) {
    EXPECT_TRUE(IsSupportedSongPath(path)) << path;
  }
  // Only the last extension decides, so "a.mp3.wav" is refused, and "mp3" without a dot has none.
  for (const char* path : {"a.mp4", "a.mp3.wav", "mp3", "a.m3u", "a.mp", ""}) {
    EXPECT_FALSE(IsSupportedSongPath(path)) << path;
  }
  EXPECT_TRUE(IsPlaylistPath("list.M3U"));
  EXPECT_FALSE(IsPlaylistPath("list.m3u8"));
}

// An address names no file: a scheme (a letter, then letters, digits, "+",
// "-", ".") before "://". Anything else is a path, however odd.
TEST(SongPathTest, AddressNeedsASchemeBeforeTheSlashes) {
  for (const char* path : {"http://host/x.mp3", "HTTPS://h/x.mp3", "svn+ssh://h/x", "a.b-c://x",
                           "file:///music/x.mp3", "x://"}) {
    EXPECT_TRUE(HasAddressScheme(path)) << path;
  }
  // Bytes above 127 are not letters here, whether they form UTF-8 or stand alone. "C:\music\x.mp3"
  // has a colon but no "://", so a Windows path is not taken for an address.
  for (const char* path :
       {"/music/x.mp3", "://host/x.mp3", "1http://h/x", "-a://x", "ht tp://h/x", "dir/http://x",
        "C:\\music\\x.mp3", "http:/h/x", "caf\xC3\xA9://x", "\xE9://x", ""}) {
    EXPECT_FALSE(HasAddressScheme(path)) << path;
  }
}

// Only the last extension goes, so "Song.final.MP3" keeps ".final". The dot in the folder
// "/music.d" must not be taken for the start of one.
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
  // Names are compared without regard to ASCII case, but the answer keeps the caller's spelling.
  // The plain name and number 2 are both taken, so this one gets 3.
  EXPECT_EQ(names.Claim("song.WAV"), "song (3).WAV");
  // This name was handed out by the second claim. A number already in the name is not counted up;
  // a new one is added after the whole stem.
  EXPECT_EQ(names.Claim("Song (2).wav"), "Song (2) (2).wav");
  EXPECT_EQ(names.Claim("Other.wav"), "Other.wav");
  EXPECT_EQ(names.Claim("NoExtension"), "NoExtension");
  EXPECT_EQ(names.Claim("NoExtension"), "NoExtension (2)");
}

// The plain rule, counting from 2 for every name: what Claim must give.
class ReferenceNames {
 public:
  std::string Claim(const std::string& name) {
    // insert() checks and takes the name in one step; `second` is false when it was there already.
    if (taken_.insert(Lower(name)).second) return name;
    const std::size_t dot = name.rfind('.');
    // Without a dot, `dot` is npos and substr gives the whole name. For ".wav" the stem is empty,
    // so the second claim gives " (2).wav".
    const std::string stem = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    for (int number = 2;; ++number) {
      const std::string candidate = stem + " (" + std::to_string(number) + ")" + extension;
      // A candidate that is already taken, perhaps because a song really had that name, is passed
      // over and the next number is tried.
      if (taken_.insert(Lower(candidate)).second) return candidate;
    }
  }

 private:
  // Changes only A to Z and leaves the bytes of UTF-8 letters alone, so "É" and "é" remain
  // different names.
  static std::string Lower(std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  }
  // Holds the lower-case forms of the names given out, with and without a number.
  std::set<std::string> taken_;
};

TEST(UniqueNamesTest, AgreesWithTheReferenceRule) {
  // Case differences, names that already carry a number (claimed before and
  // after the number is handed out), names without extension or stem, dots
  // in the stem, and non-ASCII letters, which are compared as they are.
  const std::vector<std::string> names = {"Song.wav",
                                          "song.WAV",
                                          "SONG.wav",
                                          "Song (2).wav",
                                          "Song (3).wav",
                                          "song (4).wav",
                                          "Song",
                                          "Song (2)",
                                          "Song.x.wav",
                                          "Song.x (2).wav",
                                          ".wav",
                                          " (2).wav",
                                          "\xC3\x89t\xC3\xA9.wav",
                                          "\xC3\xA9t\xC3\xA9.wav",
                                          "Song (2) (2).wav",
                                          "a.b.c"};
  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    UniqueNames fast;
    ReferenceNames reference;
    // Sixty draws from sixteen names are sure to repeat some, so numbers are needed in each round.
    for (int i = 0; i < 60; ++i) {
      const std::string& name = names[random() % names.size()];
      // Peek runs before each Claim, while the reference has no such step. If Peek took a name,
      // the later answers would drift apart.
      const std::string peeked = fast.Peek(name);
      const std::string claimed = fast.Claim(name);
      ASSERT_EQ(claimed, reference.Claim(name)) << "round " << round << ", claim " << i;
      ASSERT_EQ(peeked, claimed) << "round " << round << ", claim " << i;
    }
  }
}

// A name that fits the file system's 255 bytes still fits with its number:
// the stem gives way, never inside a UTF-8 character.
TEST(UniqueNamesTest, NumberedNamesStayWithin255Bytes) {
  const std::string ascii = std::string(251, 'a') + ".wav";  // 255 bytes
  std::string wide;                                          // 83 three-byte characters
  for (int i = 0; i < 83; ++i) wide += "\xE6\x97\xA5";
  wide += "x.wav";  // 249 + 1 + 4 = 254 bytes
  // " (2)" adds 4 bytes, so the stem of 251 letters must shrink to 247 or less. The wide name
  // would reach 258 bytes; dropping its "x" leaves 257, so a whole three-byte character has to go
  // as well.
  for (const std::string& name : {ascii, wide}) {
    UniqueNames names;
    EXPECT_EQ(names.Claim(name), name);
    std::set<std::string> seen = {name};
    // Counting on to 11 passes the step from one digit to two, where the stem has to give up one
    // more byte.
    for (int number = 2; number <= 11; ++number) {
      const std::string claimed = names.Claim(name);
      SCOPED_TRACE(claimed);
      EXPECT_LE(claimed.size(), 255u);
      EXPECT_TRUE(claimed.ends_with(" (" + std::to_string(number) + ").wav"));
      EXPECT_TRUE(IsValidUtf8(claimed));
      // Shortened names must still differ from each other and from the full name.
      EXPECT_TRUE(seen.insert(claimed).second);
      // The cut comes off the end of the stem, so the start stays. Ten bytes may end inside a
      // character of the wide name, which does not matter for comparing bytes.
      EXPECT_EQ(claimed.substr(0, 10), name.substr(0, 10));
    }
  }
  // A short name is not touched.
  UniqueNames names;
  names.Claim("Song.wav");
  EXPECT_EQ(names.Claim("Song.wav"), "Song (2).wav");
}

TEST(UniqueNamesTest, PeekTakesNoName) {
  UniqueNames names;
  EXPECT_EQ(names.Peek("Song.wav"), "Song.wav");
  EXPECT_EQ(names.Claim("Song.wav"), "Song.wav");
  EXPECT_EQ(names.Peek("SONG.wav"), "SONG (2).wav");
  // The Peek before this one returned number 2 without taking it, so the same number is offered
  // again and then goes to the Claim.
  EXPECT_EQ(names.Peek("Song.wav"), "Song (2).wav");
  EXPECT_EQ(names.Claim("Song.wav"), "Song (2).wav");
}

// Only songs that can be decoded take a name: a missing or non-MPEG song
// ahead of the real one leaves it its plain name.
TEST(UniqueNamesTest, SongsThatCannotBeDecodedTakeNoName) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::filesystem::copy_file(testing::DataPath("mpeg1-l3-cbr128-crc.mp3"), dir / "a/Short.mp3");
  std::filesystem::copy_file(testing::DataPath("mpeg1-l2-cbr192-stereo-48k.mp2"),
                             dir / "b/Short.mp2");
  testing::WriteFileBytes(dir / "b/Short.mp3", testing::Bytes(4096, 'x'));  // not MPEG audio
  // The pipe has no writer, so a check that opened it in the blocking way would hang the test
  // here.
  ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);

  EXPECT_TRUE(LooksLikeMpegAudio((dir / "a/Short.mp3").string()));
  EXPECT_FALSE(LooksLikeMpegAudio((dir / "b/Short.mp3").string()));
  EXPECT_FALSE(LooksLikeMpegAudio((dir / "fifo.mp3").string()));

  UniqueNames names;
  // The first two songs are told "Short.wav" but do not take it, so the real a/Short.mp3 still
  // gets it. The missing song is then told "Short (2).wav", again without taking it, and
  // b/Short.mp2 receives that name. The last call repeats a path already claimed and gets number
  // 3, since each claim counts anew.
  EXPECT_EQ(names.ClaimFor((dir / "missing/Short.mp3").string()), "Short.wav");
  EXPECT_EQ(names.ClaimFor((dir / "b/Short.mp3").string()), "Short.wav");
  EXPECT_EQ(names.ClaimFor((dir / "a/Short.mp3").string()), "Short.wav");
  EXPECT_EQ(names.ClaimFor((dir / "missing/Short.mp3").string()), "Short (2).wav");
  EXPECT_EQ(names.ClaimFor((dir / "b/Short.mp2").string()), "Short (2).wav");
  EXPECT_EQ(names.ClaimFor((dir / "a/Short.mp3").string()), "Short (3).wav");
}

}  // namespace
}  // namespace spinvert
