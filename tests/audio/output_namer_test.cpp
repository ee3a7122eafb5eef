// The namer: folders and names from a --name template, optional parts and
// the fall-back to the song's own name, names from the tags the caller read
// without a scan of the audio, and the templates refused up front.
#include "audio/output_namer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analysis/mpeg_audio.h"
#include "analysis/song_tags.h"
#include "tests/support/test_support.h"

namespace spinvert::audio {
namespace {

struct TemplateNameCase {
  const char* label;
  const char* fixture;
  const char* name_template;
  std::string folder;  // expected
  std::string file;
  const char* relative_folder = "";
  bool keep_tree = false;
  bool portable = false;
};

// id3v24-utf8: Ärtist, Ålbum, "Ναι 夜曲", track 3/12, genre Jazz, 2003-05-01.
// genre-ref: only a title "Referenced", genre Rock and track 3/12.
// compilation: album artist "Various Artists", album "Cafés", "Café Noir",
// track 7, 2021-03-04T10:30, compilation 1.
const TemplateNameCase kTemplateNameCases[] = {
    {"artist, album and track make folders", "tags/id3v24-utf8.mp3",
     "%A,T%/%ALB,T%/%TR,R,2,0% %T,T%", "Ärtist/Ålbum", "03 Ναι 夜曲.wav"},
    {"untagged: no folders, the song's own name", "mpeg1-l3-cbr64-mono-notag.mp3",
     "%A,T%/%ALB,T%/%TR,R,2,0% %T,T%", "", "mpeg1-l3-cbr64-mono-notag.wav"},
    {"zero fill of a missing track gives no 00", "mpeg1-l3-cbr64-mono-notag.mp3",
     "%TR,R,2,0% %T,T%", "", "mpeg1-l3-cbr64-mono-notag.wav"},
    {"empty keywords without optional parts", "tags/genre-ref.mp3", "%ALB,T% - %Y,T% - %T,T%", "",
     " -  - Referenced.wav"},
    {"optional parts drop what is missing", "tags/genre-ref.mp3",
     "%[%%ALB,T% - %]%%[%%Y,T% - %]%%T,T%", "", "Referenced.wav"},
    {"optional folder", "tags/genre-ref.mp3", "%[%%ALB,T%/%]%%G,T%/%T,T%", "Rock",
     "Referenced.wav"},
    {"folders that name nothing are left out", "tags/genre-ref.mp3", "%ALB,T%/ - %A,T%/%T,T%", "",
     "Referenced.wav"},
    {"new keywords", "tags/compilation.mp3", "%AA,T%/%DA,T% %ALB,T%/%TR,R,2,0% %T,T%",
     "Various Artists/2021-03-04 Cafés", "07 Café Noir.wav"},
    {"template folders below the kept tree", "tags/compilation.mp3", "%AA,T%/%T,T%",
     "Music/Jazz/Various Artists", "Café Noir.wav", "Music/Jazz", true},
    {"the tree alone without keep-tree", "tags/compilation.mp3", "%T,T%", "", "Café Noir.wav",
     "Music/Jazz", false},
    {"portable names per folder", "tags/id3v24-utf8.mp3", "%A,T%: live?/.%ALB,T%/%T,T%",
     "Ärtist_ live_/_Ålbum", "Ναι 夜曲.wav", "", false, true},
    {"a stream keyword still names", "tags/genre-ref.mp3", "%T,T% (%SR%)", "",
     "Referenced (22050).wav"},
};

TEST(OutputNamerTest, TemplatesMakeFoldersAndNames) {
  for (const TemplateNameCase& c : kTemplateNameCases) {
    SCOPED_TRACE(c.label);
    NameOptions options;
    options.name_template = c.name_template;
    options.keep_tree = c.keep_tree;
    options.portable_names = c.portable;
    const std::string song = testing::DataPath(c.fixture).string();
    const OutputName name = WantedOutputName(song, c.relative_folder, options);
    EXPECT_EQ(name.folder, c.folder);
    EXPECT_EQ(name.file, c.file);
    // The tags the caller read give the same name.
    const SongTags tags = ReadSongTags(song, true);
    const OutputName given = WantedOutputName(song, c.relative_folder, options, &tags);
    EXPECT_EQ(given.folder, c.folder);
    EXPECT_EQ(given.file, c.file);
  }
}

// The tags handed over are the ones used: the file's own are not read
// again, and what a tag holds never climbs out or makes a folder.
TEST(OutputNamerTest, NamesComeFromTheTagsGiven) {
  const struct {
    const char* album;
    const char* title;
    std::string folder;
    std::string file;
  } rows[] = {
      {"Given Album", "Given", "Given Album", "Given.wav"},
      {"..", "Up", "", "Up.wav"},
      {".", "..", "", "mpeg1-l3-cbr64-mono-notag.wav"},
      {"AC/DC", "a/b", "AC_DC", "a_b.wav"},
  };
  NameOptions options;
  options.name_template = "%ALB,T%/%T,T%";
  const std::string song = testing::DataPath("mpeg1-l3-cbr64-mono-notag.mp3").string();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.album);
    SongTags tags;
    tags.album = {row.album, TagSource::kId3v2};
    tags.title = {row.title, TagSource::kId3v2};
    const OutputName name = WantedOutputName(song, "", options, &tags);
    EXPECT_EQ(name.folder, row.folder);
    EXPECT_EQ(name.file, row.file);
  }
}

// A template of tag keywords never starts the frame search; one that names
// a stream fact does (the sample rate is known only from a frame). Neither
// runs a front end's event pump: the batch may run on another thread than
// the pump's, and must not be entered again from inside its own call.
TEST(OutputNamerTest, TagKeywordsNeedNoScanAndNoNameRunsThePump) {
  testing::TempDir dir;
  testing::Bytes bytes(3000, 0x55);
  const testing::Bytes song = testing::ReadFileBytes(testing::DataPath("tags/genre-ref.mp3"));
  bytes.insert(bytes.end(), song.begin(), song.end());
  testing::WriteFileBytes(dir / "Band - junk first.mp3", bytes);
  const std::string path = (dir / "Band - junk first.mp3").string();
  int pumps = 0;
  TMPEGAudio::SetPumpMessages([&pumps] {
    ++pumps;
    return true;
  });
  NameOptions options;
  options.name_template = "%[%%A,T% - %]%%GT,T%";
  const SongTags tags = ReadSongTags(path, true);
  const std::string tags_only = WantedOutputName(path, "", options, &tags).file;
  options.name_template = "%GT,T% %SR,T%";
  const std::string with_rate = WantedOutputName(path, "", options, &tags).file;
  TMPEGAudio::SetPumpMessages({});
  // The junk hides the ID3v2 tag: the title comes from the file name.
  EXPECT_EQ(tags_only, "junk first.wav");
  EXPECT_EQ(with_rate, "junk first 22050.wav");
  EXPECT_EQ(pumps, 0);
}

TEST(OutputNamerTest, WhatNamesNothing) {
  const std::pair<const char*, bool> rows[] = {
      {"", false},
      {" - ", false},
      {"_", false},
      {"..", false},
      {" \xE2\x80\x93 \xC2\xB7 \xE2\x80\xA6", false},  // – · …
      {"\xC2\xA0\xE3\x80\x80", false},                 // no-break and ideographic space
      {"a", true},
      {"7", true},
      {"\xC3\xA9", true},      // é
      {"\xE5\xA4\x9C", true},  // 夜
      {"\xEF\xBF\xBD", true},  // U+FFFD: a byte that was not UTF-8
      {" - Referenced", true},
  };
  for (const auto& [text, names] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NamesSomething(text), names);
  }
}

TEST(OutputNamerTest, TemplatesThatLeaveTheFolderAreRefused) {
  const std::pair<const char*, bool> rows[] = {
      {"%A,T% - %T,T%", true},     {"%A,T%/%ALB,T%/%T,T%", true},
      {"Music/%A,T%/%T,T%", true}, {"%[%%ALB,T%/%]%%T,T%", true},
      {"%A,T%/%47%%T,T%", true},   {"..%T,T%/x", true},  // a name that starts with dots is no climb
      {"../%T,T%", false},         {"%A,T%/../%T,T%", false},
      {"./%T,T%", false},          {"/%T,T%", false},
      {"%A,T%//%T,T%", false},     {"%A,T%/", false},
      {"%A,T%/..", false},
  };
  for (const auto& [name_template, fine] : rows) {
    SCOPED_TRACE(name_template);
    EXPECT_EQ(NameTemplateProblem(name_template).empty(), fine);
  }
}

}  // namespace
}  // namespace spinvert::audio
