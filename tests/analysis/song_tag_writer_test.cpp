// Writing tags: each edit is read back with mutagen (ID3v2 frames, APE
// items) and from the raw ID3v1 block; frames the edit does not name must
// come back exactly as before, and the audio between the tags must be the
// original's byte for byte. Songs cut short, years without digits, songs
// with several names. Then failures that must leave the song intact.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/id3.h"
#include "analysis/song_tag_writer.h"
#include "analysis/song_tags.h"
#include "tests/analysis/stream_builder.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// One line per frame or item: text and comment frames as
// "KEY=text|encoding", other
// frames as a digest of everything mutagen reads from them.
constexpr const char* kDumpScript = R"(
import hashlib, sys
from mutagen.id3 import ID3, ID3NoHeaderError
from mutagen.apev2 import APEv2, error as ApeError
path = sys.argv[1]
try:
    tags = ID3(path, translate=False, load_v1=False)
    print("ID3v2=2.%d" % tags.version[1])
    for frame in tags.values():
        if frame.FrameID == "COMM" or (frame.FrameID.startswith("T") and frame.FrameID != "TXXX"):
            print("%s=%s|%d" % (frame.HashKey, "/".join(map(str, frame.text)), frame.encoding))
        else:
            print("%s=%s" % (frame.HashKey, hashlib.sha1(repr(frame).encode()).hexdigest()))
except ID3NoHeaderError:
    pass
try:
    for key, value in APEv2(path).items():
        print("APE:%s=%s" % (key.upper(), value))
except ApeError:
    pass
)";

// mutagen's reading of the song's ID3v2 and APE tags, by key.
std::map<std::string, std::string> Dump(const fs::path& song, const testing::TempDir& dir) {
  std::string out;
  EXPECT_EQ(testing::RunPython(kDumpScript, testing::ShellQuote(song.string()), dir, &out), 0)
      << out;
  return testing::KeyValueLines(out);
}

// The bytes between a leading ID3v2 tag and the trailing APE/ID3v1 tags.
Bytes AudioBytes(const Bytes& file) {
  std::size_t begin = static_cast<std::size_t>(Id3v2TagSize(file));
  std::size_t end = file.size();
  if (end >= 128 && IsTagBlock(std::span(file).subspan(end - 128, 128))) end -= 128;
  if (end >= 32 && std::equal(file.begin() + static_cast<long>(end - 32),
                              file.begin() + static_cast<long>(end - 24), "APETAGEX")) {
    const auto le32 = [&](std::size_t at) {
      return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
             std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
    };
    const std::uint32_t size = le32(end - 32 + 12);
    const bool header = (le32(end - 32 + 20) & 0x80000000U) != 0;
    end -= size + (header ? 32 : 0);
  }
  return Bytes(file.begin() + static_cast<long>(begin), file.begin() + static_cast<long>(end));
}

// An ID3v1 field of the file's last 128 bytes, zero padding dropped.
std::string V1Field(const Bytes& file, std::size_t at, std::size_t size) {
  std::string text(file.end() - 128 + static_cast<long>(at),
                   file.end() - 128 + static_cast<long>(at + size));
  return text.substr(0, text.find('\0'));
}

struct Case {
  const char* name;
  const char* fixture;
  SongTagEdit edit;
  bool create_id3v2;
  // The ID3v1 block after the edit (ISO-8859-1 bytes), track and genre.
  std::string v1_title, v1_artist;
  int v1_track, v1_genre;
  // The keys the edit may change and their values after it (missing
  // value: the key must be gone). Every other key must be unchanged.
  std::map<std::string, std::optional<std::string>> changed;
  std::string v1_year = {};  // the ID3v1 year after the edit, when given
};

void PrintTo(const Case& row, std::ostream* os) {
  *os << row.name;
}

const std::string kLong = "€ 夜曲 and a title far longer than thirty characters";

std::vector<Case> Cases() {
  std::vector<Case> rows;
  {
    SongTagEdit edit;
    edit.title = kLong;
    edit.comment = "new comment";
    edit.track = 9;
    rows.push_back({"v24_full_utf8_text_others_kept",
                    "tags/id3v24-utf8.mp3",
                    edit,
                    false,
                    "? ?? and a title far longer th",
                    "\xc4rtist",
                    9,
                    8,
                    {{"TIT2", kLong + "|3"}, {"COMM::eng", "new comment|3"}, {"TRCK", "9/12|3"}}});
  }
  {
    SongTagEdit edit;
    edit.artist = "Ärtist €";
    edit.year = "2020";
    rows.push_back({"v23_stays_23_utf16",
                    "tags/id3v23-utf16.mp3",
                    edit,
                    false,
                    "",
                    "\xc4rtist ?",
                    -1,
                    -1,
                    {{"ID3v2", "2.3"}, {"TPE1", "Ärtist €|1"}, {"TYER", "2020|0"}}});
  }
  {
    SongTagEdit edit;
    edit.title = "";
    edit.genre = 255;
    rows.push_back({"empty_removes_frames",
                    "tags/id3v24-utf8.mp3",
                    edit,
                    false,
                    "",
                    "\xc4rtist",
                    3,
                    255,
                    {{"TIT2", std::nullopt}, {"TCON", std::nullopt}}});
  }
  {
    SongTagEdit edit;
    edit.title = "Àpe €";
    rows.push_back({"ape_item_in_utf8",
                    "tags/ape-id3v1.mp3",
                    edit,
                    false,
                    "\xc0pe ?",
                    "",
                    -1,
                    -1,
                    {{"APE:TITLE", "Àpe €"}}});
  }
  {
    SongTagEdit edit;
    edit.title = "Only €";
    rows.push_back({"id3v1_only_stays_id3v1",
                    "mpeg1-l3-cbr128-stereo-id3v1.mp3",
                    edit,
                    false,
                    "Only ?",
                    "",
                    -1,
                    -1,
                    {}});
  }
  {
    SongTagEdit edit;
    edit.title = "Fresh €";
    edit.genre = 17;
    rows.push_back({"untagged_gets_empty_id3v1",
                    "mpeg1-l3-cbr64-mono-notag.mp3",
                    edit,
                    false,
                    "Fresh ?",
                    "",
                    0,
                    17,
                    {}});
  }
  {
    SongTagEdit edit;
    edit.title = "Made 夜曲";
    edit.artist = "Made Artist";
    edit.genre = 17;
    edit.track = 4;
    rows.push_back({"create_id3v2_24",
                    "mpeg1-l3-cbr64-mono-notag.mp3",
                    edit,
                    true,
                    "Made ??",
                    "Made Artist",
                    4,
                    17,
                    {{"ID3v2", "2.4"},
                     {"TIT2", "Made 夜曲|3"},
                     {"TPE1", "Made Artist|3"},
                     {"TCON", "Rock|3"},
                     {"TRCK", "4|3"}}});
  }
  {
    // The fields of a library: a total or a disc number given alone keeps
    // the other half; a genre outside the ID3v1 table goes to ID3v2 as
    // written while ID3v1 keeps its own (here Jazz, from the ID3v2 tag);
    // the date goes whole into TDRC, its year into ID3v1.
    SongTagEdit edit;
    edit.album_artist = "Ünï Band";
    edit.disc = 2;
    edit.track_total = 14;
    edit.genre_text = "J-Pop";
    edit.year = "2021-03-04";
    rows.push_back({"library_fields_v24",
                    "tags/id3v24-utf8.mp3",
                    edit,
                    false,
                    "",
                    "\xc4rtist",
                    3,
                    8,
                    {{"TPE2", "Ünï Band|3"},
                     {"TPOS", "2/2|3"},
                     {"TRCK", "3/14|3"},
                     {"TCON", "J-Pop|3"},
                     {"TDRC", "2021-03-04|3"}},
                    "2021"});
  }
  {
    // ID3v2.3 has no TDRC: TagLib writes the date as TYER and TDAT (DDMM).
    SongTagEdit edit;
    edit.album_artist = "Zürich Band";
    edit.disc = 1;
    edit.disc_total = 2;
    edit.track = 5;
    edit.track_total = 0;
    edit.genre = 17;
    edit.genre_text = "rock";
    edit.year = "2021-03-04";
    rows.push_back({"library_fields_v23",
                    "tags/id3v23-utf16.mp3",
                    edit,
                    false,
                    "",
                    "",
                    5,
                    17,
                    {{"TPE2", "Zürich Band|1"},
                     {"TPOS", "1/2|1"},
                     {"TRCK", "5|1"},
                     {"TCON", "rock|0"},
                     {"TYER", "2021|0"},
                     {"TDAT", "0403|0"}},
                    "2021"});
  }
  {
    SongTagEdit edit;
    edit.album_artist = "New Band";
    edit.disc = 2;
    edit.disc_total = 3;
    edit.track = 5;
    edit.genre_text = "J-Pop";
    edit.year = "2021-03-04";
    rows.push_back({"ape_library_items",
                    "tags/ape-id3v1.mp3",
                    edit,
                    false,
                    "",
                    "",
                    5,
                    13,
                    {{"APE:ALBUM ARTIST", "New Band"},
                     {"APE:DISC", "2/3"},
                     {"APE:TRACK", "5/9"},
                     {"APE:GENRE", "J-Pop"},
                     {"APE:YEAR", "2021-03-04"}},
                    "2021"});
  }
  {
    // ID3v1 cannot hold an album artist: the song gets an ID3v2.4 tag,
    // which starts from what its ID3v1 tag holds.
    SongTagEdit edit;
    edit.album_artist = "Band";
    edit.track_total = 9;
    rows.push_back({"id3v1_only_gets_id3v2_for_album_artist",
                    "mpeg1-l3-cbr128-stereo-id3v1.mp3",
                    edit,
                    false,
                    "Spinvert Test Tone",
                    "Fixture Maker",
                    7,
                    17,
                    {{"ID3v2", "2.4"},
                     {"TPE2", "Band|3"},
                     {"TIT2", "Spinvert Test Tone|3"},
                     {"TPE1", "Fixture Maker|3"},
                     {"TALB", "Test Fixtures|3"},
                     {"TDRC", "2024|3"},
                     {"COMM::eng", "lame -b 128 joint stereo|3"},
                     {"TCON", "Rock|3"},
                     {"TRCK", "7/9|3"}},
                    "2024"});
  }
  return rows;
}

class WriteCase : public ::testing::TestWithParam<Case> {};

TEST_P(WriteCase, EveryTagGetsTheEditAndNothingElseChanges) {
  const Case& row = GetParam();
  testing::TempDir dir;
  const fs::path song = dir.Copy(row.fixture, "song.mp3");
  const Bytes before = testing::ReadFileBytes(song);
  const auto frames_before = Dump(song, dir);

  const platform::Status result = WriteSongTags(song.string(), row.edit, row.create_id3v2);
  ASSERT_TRUE(result.ok()) << result.text();

  const Bytes after = testing::ReadFileBytes(song);
  EXPECT_EQ(AudioBytes(after), AudioBytes(before));
  ASSERT_GE(after.size(), 128U);
  ASSERT_TRUE(IsTagBlock(std::span(after).subspan(after.size() - 128, 128)));
  if (!row.v1_title.empty()) {
    EXPECT_EQ(V1Field(after, 3, 30), row.v1_title);
  }
  if (!row.v1_artist.empty()) {
    EXPECT_EQ(V1Field(after, 33, 30), row.v1_artist);
  }
  if (row.v1_track >= 0) {
    EXPECT_EQ(after[after.size() - 3] == 0 ? after[after.size() - 2] : 0, row.v1_track);
  }
  if (row.v1_genre >= 0) {
    EXPECT_EQ(after.back(), row.v1_genre);
  }
  if (!row.v1_year.empty()) {
    EXPECT_EQ(V1Field(after, 93, 4), row.v1_year);
  }

  auto expected = frames_before;
  for (const auto& [key, value] : row.changed) {
    if (value) {
      expected[key] = *value;
    } else {
      expected.erase(key);
    }
  }
  EXPECT_EQ(Dump(song, dir), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "a temporary file was left behind";
}

// The merged tags as one text, field by field with their sources.
std::string Summary(const SongTags& tags) {
  std::string text;
  for (const TagField* field : {&tags.title, &tags.artist, &tags.album, &tags.album_artist,
                                &tags.year, &tags.genre, &tags.comment}) {
    text += field->text + "@" + TagSourceName(field->source) + "|";
  }
  for (const TagNumber* pair : {&tags.track, &tags.disc}) {
    text += std::to_string(pair->number) + "/" + std::to_string(pair->total) + "@" +
            TagSourceName(pair->source) + "|";
  }
  text += tags.picture.type_name + " " + tags.picture.mime + " " +
          std::to_string(tags.picture.size) + "|";
  for (const std::string& source : tags.sources) text += source + ",";
  return text;
}

// A preview writes nothing and foresees exactly the tags the save gives.
TEST_P(WriteCase, PreviewForeseesTheSaveAndWritesNothing) {
  const Case& row = GetParam();
  testing::TempDir dir;
  const fs::path song = dir.Copy(row.fixture, "song.mp3");
  const Bytes before = testing::ReadFileBytes(song);
  const TagPreview preview = PreviewSongTags(song.string(), row.edit, row.create_id3v2);
  ASSERT_TRUE(preview.result.ok()) << preview.result.text();
  EXPECT_EQ(testing::ReadFileBytes(song), before);
  EXPECT_EQ(Summary(preview.before), Summary(ReadSongTags(song.string())));
  ASSERT_TRUE(WriteSongTags(song.string(), row.edit, row.create_id3v2).ok());
  EXPECT_EQ(Summary(preview.after), Summary(ReadSongTags(song.string())));
}

INSTANTIATE_TEST_SUITE_P(SongTagWriter, WriteCase, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Songs whose last frame is cut short (a truncated download), with and
// without an ID3v1 block after the cut: the edit is made, and the audio up
// to the cut stays byte for byte.
TEST(SongTagWriter, SongCutShortIsEditedAndKeepsItsAudio) {
  const struct {
    const char* fixture;
    bool block_after_cut;
  } rows[] = {
      {"mpeg1-l2-cbr128-dual-crc-44k.mp2", false},  // Layer II, CBR
      {"mpeg1-l2-cbr128-dual-crc-44k.mp2", true},
      {"mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3", false},  // VBR with an ID3v2 tag
      {"mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3", true},
      {"mpeg1-l3-cbr128-stereo-id3v1.mp3", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.fixture) + (row.block_after_cut ? " +ID3v1" : ""));
    testing::TempDir dir;
    Bytes bytes = testing::ReadFileBytes(testing::DataPath(row.fixture));
    if (IsTagBlock(std::span(bytes).last(kTagBlockSize))) bytes.resize(bytes.size() - 128);
    bytes.resize(bytes.size() - 50);  // into the last frame
    const Bytes audio = AudioBytes(bytes);
    if (row.block_after_cut)
      testing::Append(bytes, testing::Id3v1Block({"Cut", "Artist", "", "", ""}));
    const fs::path song = dir / "song.mp3";
    testing::WriteFileBytes(song, bytes);
    SongTagEdit edit;
    edit.title = "Edited";
    const platform::Status result = WriteSongTags(song.string(), edit, /*create_id3v2=*/true);
    ASSERT_TRUE(result.ok()) << result.text();
    const Bytes after = testing::ReadFileBytes(song);
    EXPECT_EQ(AudioBytes(after), audio);
    EXPECT_EQ(V1Field(after, 3, 30), "Edited");
    EXPECT_EQ(Dump(song, dir)["TIT2"].substr(0, 7), "Edited|");
  }
}

// An ID3v1 year of four NULs (lame --id3v1-only without a year, this
// program's first save of an untagged song) or of spaces is no date: a new
// ID3v2 tag gets none, and an edit to such a year removes the frame.
TEST(SongTagWriter, YearWithoutDigitsGivesNoDateFrame) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::optional<std::string> year;  // the edit's year
  } rows[] = {
      {"block_without_year",
       [](const fs::path& song) {
         Bytes bytes = testing::ReadFileBytes(testing::DataPath("mpeg1-l3-cbr64-mono-notag.mp3"));
         testing::Append(bytes, testing::Id3v1Block({"X", "", "", "", ""}));
         testing::WriteFileBytes(song, bytes);
       },
       std::nullopt},
      {"own_first_save",
       [](const fs::path& song) {
         fs::copy_file(testing::DataPath("mpeg1-l3-cbr64-mono-notag.mp3"), song);
         SongTagEdit first;
         first.title = "X";
         ASSERT_TRUE(WriteSongTags(song.string(), first).ok());
       },
       std::nullopt},
      {"year_of_spaces",
       [](const fs::path& song) {
         Bytes bytes = testing::ReadFileBytes(testing::DataPath("mpeg1-l3-cbr64-mono-notag.mp3"));
         testing::Append(bytes, testing::Id3v1Block({"X", "", "", "    ", ""}));
         testing::WriteFileBytes(song, bytes);
       },
       std::nullopt},
      {"edit_to_nul_year",
       [](const fs::path& song) {
         Bytes bytes = testing::ReadFileBytes(testing::DataPath("mpeg1-l3-cbr64-mono-notag.mp3"));
         testing::Append(bytes, testing::Id3v1Block({"X", "", "", "1999", ""}));
         testing::WriteFileBytes(song, bytes);
       },
       std::string(4, '\0')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    const fs::path song = dir / "song.mp3";
    row.prepare(song);
    SongTagEdit edit;
    edit.album = "Y";
    edit.year = row.year;
    const platform::Status result = WriteSongTags(song.string(), edit, /*create_id3v2=*/true);
    ASSERT_TRUE(result.ok()) << result.text();
    const auto tags = Dump(song, dir);
    EXPECT_EQ(tags.count("TDRC"), 0U) << tags.at("TDRC");
    EXPECT_EQ(tags.count("TYER"), 0U);
    EXPECT_EQ(tags.at("TIT2"), "X|3");
    EXPECT_EQ(tags.at("TALB"), "Y|3");
  }
}

// The pictures as mutagen reads them, one sorted line each: ID3v2 APIC
// frames as "APIC type mime digest", APE cover items as "APE key file
// digest" (the digest of the image bytes).
constexpr const char* kPictureScript = R"(
import hashlib, sys
from mutagen.id3 import ID3, ID3NoHeaderError
from mutagen.apev2 import APEv2, error as ApeError
path, lines = sys.argv[1], []
digest = lambda data: hashlib.sha1(data).hexdigest()[:12]
try:
    for f in ID3(path, load_v1=False).getall("APIC"):
        lines.append("APIC %d %s %s" % (f.type, f.mime, digest(f.data)))
except ID3NoHeaderError:
    pass
try:
    for key, value in APEv2(path).items():
        if key.lower().startswith("cover art"):
            name, _, data = value.value.partition(b"\0")
            lines.append("APE %s %s %s" % (key, name.decode(), digest(data)))
except ApeError:
    pass
print("\n".join(sorted(lines)))
)";

std::vector<std::string> PictureLines(const fs::path& song, const testing::TempDir& dir) {
  std::string out;
  EXPECT_EQ(testing::RunPython(kPictureScript, testing::ShellQuote(song.string()), dir, &out), 0)
      << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(SongTagWriter, CoverImageTypeComesFromTheBytes) {
  const struct {
    Bytes bytes;
    const char* mime;
  } rows[] = {
      {{0xFF, 0xD8, 0xFF, 0xE0, 0}, "image/jpeg"},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}, "image/png"},
      {{'G', 'I', 'F', '8', '9', 'a', 0}, ""},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, ""},  // cut short
      {{}, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(CoverImageType(row.bytes), row.mime);
}

// A front cover replaces the song's front covers in every tag it has (an
// ID3v1-only song gets an ID3v2.4 tag for it) and keeps its other
// pictures; mutagen and ReadSongTags read the same bytes back. Removing
// the pictures leaves none. The audio stays byte for byte throughout.
TEST(SongTagWriter, FrontCoverIsSetAndEveryPictureRemoved) {
  Bytes image = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (int i = 0; i < 3000; ++i) image.push_back(static_cast<std::uint8_t>(i * 7));
  const struct {
    const char* fixture;
    const char* ours;  // the line of the new cover, with its digest cut off
    const char* id3v2_version;
    bool linked;  // a second name: the edit is written in place, journalled
  } rows[] = {
      {"tags/id3v24-utf8.mp3", "APIC 3 image/png", "2.4", false},
      {"tags/id3v24-utf8.mp3", "APIC 3 image/png", "2.4", true},
      {"tags/id3v23-utf16.mp3", "APIC 3 image/png", "2.3", false},
      {"tags/ape-id3v1.mp3", "APE Cover Art (Front) cover.png", nullptr, true},
      {"mpeg1-l3-cbr128-stereo-id3v1.mp3", "APIC 3 image/png", "2.4", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.fixture) + (row.linked ? " linked" : ""));
    testing::TempDir dir;
    const fs::path song = dir.Copy(row.fixture, "song.mp3");
    // With a second name, everything is read through that one.
    const fs::path other = row.linked ? dir / "other.mp3" : song;
    if (row.linked) fs::create_hard_link(song, other);
    const Bytes audio = AudioBytes(testing::ReadFileBytes(song));
    std::vector<std::string> expected;
    for (const std::string& line : PictureLines(song, dir)) {
      if (!line.starts_with("APIC 3 ") && !line.starts_with("APE Cover Art (Front) ")) {
        expected.push_back(line);
      }
    }
    SongTagEdit edit;
    edit.cover = CoverImage{"image/png", image};
    platform::Status result = WriteSongTags(song.string(), edit);
    ASSERT_TRUE(result.ok()) << result.text();
    const std::vector<std::string> after = PictureLines(other, dir);
    const auto ours = std::find_if(after.begin(), after.end(), [&](const std::string& line) {
      return line.starts_with(std::string(row.ours) + " ");
    });
    ASSERT_NE(ours, after.end()) << ::testing::PrintToString(after);
    expected.push_back(*ours);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected);
    const SongTags tags = ReadSongTags(other.string(), true);
    EXPECT_EQ(tags.picture.type, 3);
    EXPECT_EQ(tags.picture.mime, "image/png");
    EXPECT_EQ(tags.picture.data, image);
    if (row.id3v2_version != nullptr) {
      EXPECT_EQ(Dump(other, dir)["ID3v2"], row.id3v2_version);
    }
    EXPECT_EQ(AudioBytes(testing::ReadFileBytes(other)), audio);

    SongTagEdit remove;
    remove.remove_pictures = true;
    result = WriteSongTags(song.string(), remove);
    ASSERT_TRUE(result.ok()) << result.text();
    EXPECT_EQ(PictureLines(other, dir), std::vector<std::string>{});
    if (row.linked) {
      EXPECT_EQ(fs::hard_link_count(song), 2U);
    }
    EXPECT_FALSE(ReadSongTags(other.string()).picture.present);
    EXPECT_EQ(AudioBytes(testing::ReadFileBytes(other)), audio);
  }
}

// The library fields as three readers see them, one "reader.field=value"
// line each: mutagen and ffprobe (ReadSongTags is asked directly).
constexpr const char* kPeerScript = R"(
import hashlib, json, subprocess, sys
from mutagen.id3 import ID3
path = sys.argv[1]
digest = lambda data: hashlib.sha1(data).hexdigest()[:12]
tags = ID3(path)  # ID3v2.3's TYER and TDAT read as one TDRC
for key in ("TPE2", "TPOS", "TRCK", "TDRC"):
    print("mutagen.%s=%s" % (key, tags[key].text[0]))
print("mutagen.TCON=%s" % "/".join(tags["TCON"].genres))
print("mutagen.APIC=%s" % " ".join(sorted(
    "%d:%s:%s" % (f.type, f.mime, digest(f.data)) for f in tags.getall("APIC"))))
probe = json.loads(subprocess.run(
    ["ffprobe", "-v", "quiet", "-show_format", "-show_streams", "-of", "json", path],
    capture_output=True, check=True).stdout)
for key in ("album_artist", "disc", "track", "genre", "date"):
    print("ffprobe.%s=%s" % (key, probe["format"]["tags"].get(key)))
print("ffprobe.pictures=%s" % " ".join(sorted(
    s["codec_name"] for s in probe["streams"] if s["disposition"]["attached_pic"])))
print("cover=%s" % digest(open(sys.argv[2], "rb").read()))
)";

// Album artist, disc and track with totals, a genre outside the ID3v1
// table, a full date and a cover, written to an ID3v2.4, an ID3v2.3 and an
// ID3v1-only song (which gets an ID3v2.4 tag): ReadSongTags, mutagen and
// ffprobe read the same values back.
TEST(SongTagWriter, LibraryFieldsReadAlikeByEveryReader) {
  testing::TempDir dir;
  const fs::path png = dir / "cover.png";
  ASSERT_EQ(testing::RunCommand("ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 " +
                                testing::ShellQuote(png.string())),
            0);
  const Bytes image = testing::ReadFileBytes(png);
  const struct {
    const char* fixture;
    const char* other_pictures;  // mutagen's reading of the pictures kept
    const char* ffprobe_pictures;
  } rows[] = {
      {"tags/id3v24-utf8.mp3", "0:image/png:273338ab842f ", "png png"},  // its icon stays
      {"tags/id3v23-utf16.mp3", "", "png"},
      {"mpeg1-l3-cbr128-stereo-id3v1.mp3", "", "png"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    const fs::path song = dir.Copy(row.fixture, "song.mp3");
    SongTagEdit edit;
    edit.album_artist = "Ünï Band";
    edit.disc = 2;
    edit.disc_total = 3;
    edit.track = 4;
    edit.track_total = 11;
    edit.genre_text = "J-Pop";
    edit.year = "2021-03-04";
    edit.cover = CoverImage{CoverImageType(image), image};
    const platform::Status result = WriteSongTags(song.string(), edit);
    ASSERT_TRUE(result.ok()) << result.text();

    const SongTags tags = ReadSongTags(song.string(), true);
    EXPECT_EQ(tags.album_artist.text, "Ünï Band");
    EXPECT_EQ(std::pair(tags.disc.number, tags.disc.total), std::pair(2U, 3U));
    EXPECT_EQ(std::pair(tags.track.number, tags.track.total), std::pair(4U, 11U));
    EXPECT_EQ(tags.genre.text, "J-Pop");
    EXPECT_EQ(tags.year.text, "2021-03-04");
    EXPECT_EQ(tags.picture.mime, "image/png");
    EXPECT_EQ(tags.picture.data, image);

    std::string out;
    ASSERT_EQ(testing::RunPython(
                  kPeerScript,
                  testing::ShellQuote(song.string()) + " " + testing::ShellQuote(png.string()), dir,
                  &out),
              0)
        << out;
    auto peers = testing::KeyValueLines(out);
    const std::string cover = peers["cover"];
    peers.erase("cover");
    const std::map<std::string, std::string> expected = {
        {"mutagen.TPE2", "Ünï Band"},
        {"mutagen.TPOS", "2/3"},
        {"mutagen.TRCK", "4/11"},
        {"mutagen.TDRC", "2021-03-04"},
        {"mutagen.TCON", "J-Pop"},
        {"mutagen.APIC", row.other_pictures + ("3:image/png:" + cover)},
        {"ffprobe.album_artist", "Ünï Band"},
        {"ffprobe.disc", "2/3"},
        {"ffprobe.track", "4/11"},
        {"ffprobe.genre", "J-Pop"},
        {"ffprobe.date", "2021-03-04"},
        {"ffprobe.pictures", row.ffprobe_pictures},
    };
    EXPECT_EQ(peers, expected) << out;
  }
}

// A song with a second name (a hard link) is edited in the file itself:
// both names still name one file, which holds the edit, its audio intact,
// and nothing stays beside it. A tag that fits the old one's size is all
// that is rewritten (and journalled); one that outgrows it, or a tag at
// the end that changes size, rewrites the song from there on.
TEST(SongTagWriter, HardLinkedSongStaysOneFile) {
  const struct {
    const char* name;
    const char* fixture;
    std::string title;
    bool create_id3v2;
    bool tags_only;  // only the tags' bytes are rewritten, the audio stays put
    const char* key;
  } rows[] = {
      {"fits_the_padding", "tags/id3v24-utf8.mp3", "Linked", false, true, "TIT2"},
      {"outgrows_the_padding", "tags/id3v24-utf8.mp3", std::string(5000, 'x'), false, false,
       "TIT2"},
      {"ape_changes_size", "tags/ape-id3v1.mp3", "A longer title for the APE tag", false, false,
       "APE:TITLE"},
      {"id3v2_created", "mpeg1-l3-cbr64-mono-notag.mp3", "New", true, false, "TIT2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    const fs::path song = dir.Copy(row.fixture, "song.mp3");
    const fs::path other = dir / "other.mp3";
    fs::create_hard_link(song, other);
    const Bytes before = testing::ReadFileBytes(song);
    struct stat was {};
    ASSERT_EQ(::stat(song.c_str(), &was), 0);

    std::vector<std::string> steps;
    std::uintmax_t journal_size = 0;
    SetTagWriteStepHookForTesting([&](TagWriteStep step, const std::string&, const std::string&) {
      steps.emplace_back(TagWriteStepName(step));
      if (step == TagWriteStep::kJournalWritten) {
        journal_size = fs::file_size(dir / ".song.mp3.spinvert-journal");
      }
    });
    SongTagEdit edit;
    edit.title = row.title;
    const platform::Status result = WriteSongTags(song.string(), edit, row.create_id3v2);
    SetTagWriteStepHookForTesting({});
    ASSERT_TRUE(result.ok()) << result.text();

    struct stat is {};
    ASSERT_EQ(::stat(song.c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(is.st_nlink, 2U);
    const Bytes after = testing::ReadFileBytes(other);
    EXPECT_EQ(testing::ReadFileBytes(song), after);
    EXPECT_EQ(AudioBytes(after), AudioBytes(before));
    if (row.tags_only) {
      EXPECT_EQ(Id3v2TagSize(after), Id3v2TagSize(before));
      EXPECT_LT(journal_size, 8192U) << "more than the tag was journalled";
    }
    EXPECT_EQ(Dump(other, dir)[row.key].substr(0, row.title.size()), row.title);
    EXPECT_EQ(V1Field(after, 3, 30), row.title.substr(0, 30));
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "written-in-place"), 1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "replaced"), 0);
    for (const std::string& name : FolderNames(dir.path())) EXPECT_NE(name.front(), '.') << name;
  }
}

TEST(SongTagWriter, ReplacementKeepsPermissionsAndOwner) {
  testing::TempDir dir;
  const fs::path song = dir.Copy("tags/id3v24-utf8.mp3", "song.mp3");
  ASSERT_EQ(::chmod(song.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(song.c_str(), 1234, 4321), 0);
  }
  SongTagEdit edit;
  edit.title = std::string(5000, 'x');  // grows past the padding
  ASSERT_TRUE(WriteSongTags(song.string(), edit).ok());
  struct stat info {};
  ASSERT_EQ(::stat(song.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  if (root) {
    EXPECT_EQ(info.st_uid, 1234U);
    EXPECT_EQ(info.st_gid, 4321U);
  }
}

TEST(SongTagWriter, ReadOnlyFolderLeavesTheSongAndSaysSo) {
  testing::TempDir dir;
  fs::create_directory(dir / "songs");
  const fs::path song = dir.Copy("tags/id3v24-utf8.mp3", "songs/song.mp3");
  const Bytes before = testing::ReadFileBytes(song);
  testing::TestMount mount = testing::TestMount::ReadOnlyBind(dir / "songs");
  if (!mount.mounted()) GTEST_SKIP() << "needs root to bind-mount the folder read-only";
  SongTagEdit edit;
  edit.title = "x";
  const platform::Status result = WriteSongTags(song.string(), edit);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(testing::ReadFileBytes(song), before);
}

TEST(SongTagWriter, FullDiskLeavesTheSongAndNoCopy) {
  testing::TempDir dir;
  const fs::path folder = dir / "songs";
  testing::TestMount mount = testing::TestMount::Tmpfs(folder, "size=256k");
  if (!mount.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as a full disk";
  const fs::path song = dir.Copy("tags/id3v24-utf8.mp3", "songs/song.mp3");
  const Bytes before = testing::ReadFileBytes(song);
  {
    // Fill the disk, leaving less room than a second copy of the song.
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::vector<char> block(4096, 0);
    while (filler.write(block.data(), block.size())) {
    }
  }
  SongTagEdit edit;
  edit.title = std::string(3000, 'y');
  const platform::Status result = WriteSongTags(song.string(), edit);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(testing::ReadFileBytes(song), before);
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "song.mp3" || name == "filler") << name;
  }
}

}  // namespace
}  // namespace spinvert
