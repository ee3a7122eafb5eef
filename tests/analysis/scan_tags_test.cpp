// The merged tags read by the scan (ReadTagsInScan) through the file it has
// open, from the bytes it read at the start and the end where they reach:
// the same tags as a reader that opens the file on its own, whatever the
// tags' sizes and places, and those of the file the scan read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/mpeg_audio.h"
#include "analysis/song_tags.h"
#include "tests/analysis/id3v2_builder.h"
#include "tests/analysis/stream_builder.h"

namespace spinvert {
namespace {

using testing::Append;
using testing::Bytes;

// Every field, its source, the tags present, the warnings and the cover's
// facts on one text, so a difference names itself.
std::string Described(const SongTags& tags) {
  std::ostringstream out;
  const auto field = [&out](const char* name, const TagField& f) {
    out << name << '=' << f.text << '@' << TagSourceName(f.source) << '\n';
  };
  const auto number = [&out](const char* name, const TagNumber& n) {
    out << name << '=' << n.number << '/' << n.total << '@' << TagSourceName(n.source) << '\n';
  };
  field("title", tags.title);
  field("artist", tags.artist);
  field("album", tags.album);
  field("album_artist", tags.album_artist);
  field("year", tags.year);
  field("genre", tags.genre);
  field("comment", tags.comment);
  field("compilation", tags.compilation);
  number("track", tags.track);
  number("disc", tags.disc);
  out << "picture=" << tags.picture.present << ' ' << tags.picture.type << ' ' << tags.picture.mime
      << ' ' << tags.picture.size << '\n';
  for (const std::string& source : tags.sources) out << "source=" << source << '\n';
  for (const std::string& warning : tags.warnings) out << "warning=" << warning << '\n';
  return out.str();
}

// An APEv2 tag of text items, footer only (APEv2: items, then the
// 32-byte footer whose size counts the items and itself).
Bytes ApeTag(const std::vector<std::pair<std::string, std::string>>& items) {
  const auto le32 = [](Bytes& bytes, std::uint32_t value) {
    for (int shift : {0, 8, 16, 24}) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  Bytes body;
  for (const auto& [key, value] : items) {
    le32(body, static_cast<std::uint32_t>(value.size()));
    le32(body, 0);  // flags: UTF-8 text
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
  }
  Bytes tag = body;
  const std::string magic = "APETAGEX";
  tag.insert(tag.end(), magic.begin(), magic.end());
  le32(tag, 2000);
  le32(tag, static_cast<std::uint32_t>(body.size() + 32));
  le32(tag, static_cast<std::uint32_t>(items.size()));
  le32(tag, 0);
  tag.insert(tag.end(), 8, 0);
  return tag;
}

Bytes CommentBody(const std::string& text) {
  Bytes body = {0, 'e', 'n', 'g', 0};
  body.insert(body.end(), text.begin(), text.end());
  return body;
}

struct Song {
  std::string name;
  Bytes bytes;
};

// Songs whose tags lie across the bytes the scan keeps: an ID3v2 tag
// longer than the block read at the start, an APE tag longer than the
// block read at the end, a stream the scan does not confirm, a file too
// short to scan.
std::vector<Song> BuiltSongs() {
  std::vector<Song> songs;
  {
    Bytes song = testing::Id3v2TagOf(
        3, {testing::Id3v2Frame(3, "COMM", CommentBody(std::string(10000, 'c'))),
            testing::Id3v2Frame(3, "TIT2", testing::TextBody("Past The Start"))});
    Append(song, testing::CbrStream(12));
    Append(song, ApeTag({{"Artist", "Ape Artist"}, {"Album", std::string(6000, 'a')}}));
    Append(song, testing::Id3v1Block({"One Title", "One Artist", "One Album", "1999", "c", 1}));
    songs.push_back({"long-id3v2-long-ape.mp3", song});
  }
  {
    Bytes song = testing::Id3v2TagOf(4, {testing::Id3v2Frame(4, "TALB", testing::TextBody("X"))});
    song.insert(song.end(), 3000, 0x55);  // no frame header anywhere
    Append(song, ApeTag({{"Title", "Small Ape"}}));
    songs.push_back({"no-stream.mp3", song});
  }
  songs.push_back({"five-bytes.mp3", {'I', 'D', '3', 3, 0}});
  return songs;
}

TEST(ScanTagsTest, SameTagsAsAReaderOfItsOwn) {
  testing::TempDir dir;
  std::vector<std::filesystem::path> paths;
  for (const std::filesystem::path& folder : {testing::DataPath(""), testing::DataPath("tags")}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".mp1" || ext == ".mp2" || ext == ".mp3") paths.push_back(entry.path());
    }
  }
  for (const Song& song : BuiltSongs()) {
    testing::WriteFileBytes(dir / song.name, song.bytes);
    paths.push_back(dir / song.name);
  }
  ASSERT_GT(paths.size(), 30u);
  for (const std::filesystem::path& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const std::string own = Described(ReadSongTags(path.string()));
    TMPEGAudio later;
    later.SetFileName(path.string());
    TMPEGAudio in_scan;
    in_scan.ReadTagsInScan = true;
    in_scan.SetFileName(path.string());
    EXPECT_EQ(Described(in_scan.Tags()), own);
    EXPECT_EQ(Described(later.Tags()), own);
    EXPECT_EQ(in_scan.IsValid(), later.IsValid());
  }
  // The built songs' tags are there to be read, not lost by both readers.
  TMPEGAudio long_tags;
  long_tags.ReadTagsInScan = true;
  long_tags.SetFileName((dir / "long-id3v2-long-ape.mp3").string());
  EXPECT_TRUE(long_tags.IsValid());
  EXPECT_EQ(long_tags.Tags().sources, (std::vector<std::string>{"ID3v2.3", "APEv2", "ID3v1"}));
  EXPECT_EQ(long_tags.Tags().title.text, "Past The Start");
  EXPECT_EQ(long_tags.Tags().artist.text, "Ape Artist");
  EXPECT_EQ(long_tags.Tags().album.text, std::string(6000, 'a'));
  TMPEGAudio no_stream;
  no_stream.ReadTagsInScan = true;
  no_stream.SetFileName((dir / "no-stream.mp3").string());
  EXPECT_FALSE(no_stream.IsValid());
  EXPECT_EQ(no_stream.Tags().title.text, "Small Ape");
}

TEST(ScanTagsTest, TagsAreThoseOfTheFileTheScanRead) {
  testing::TempDir dir;
  const auto song = [](const std::string& title) {
    Bytes bytes =
        testing::Id3v2TagOf(3, {testing::Id3v2Frame(3, "TIT2", testing::TextBody(title))});
    Append(bytes, testing::CbrStream(6));
    return bytes;
  };
  const std::filesystem::path path = dir / "song.mp3";
  testing::WriteFileBytes(path, song("Scanned"));
  TMPEGAudio in_scan;
  in_scan.ReadTagsInScan = true;
  in_scan.SetFileName(path.string());
  TMPEGAudio later;
  later.SetFileName(path.string());

  // Another song takes the name after both scans.
  testing::WriteFileBytes(dir / "next.mp3", song("Renamed Over"));
  std::filesystem::rename(dir / "next.mp3", path);
  EXPECT_EQ(in_scan.Tags().title.text, "Scanned");
  EXPECT_EQ(later.Tags().title.text, "Renamed Over");

  // A file that cannot be opened gives no tags, and they are not asked
  // for again.
  TMPEGAudio missing;
  missing.ReadTagsInScan = true;
  missing.SetFileName((dir / "missing.mp3").string());
  testing::WriteFileBytes(dir / "missing.mp3", song("Too Late"));
  EXPECT_TRUE(missing.Tags().sources.empty());
}

}  // namespace
}  // namespace spinvert
