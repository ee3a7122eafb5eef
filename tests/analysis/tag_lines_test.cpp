// The texts both front ends show from the core: the merged tag lines of the
// song dialog's Tags page and `spinvert-cli info`, and counts with nouns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/counted.h"
#include "analysis/tag_lines.h"

namespace spinvert {
namespace {

using Lines = std::vector<std::string>;

// The sources differ between most neighbouring fields, so a line that took its source from the
// field beside it would usually miss the EveryField expectation.
SongTags FullTags() {
  SongTags tags;
  tags.sources = {"ID3v2.4", "APEv2", "ID3v1"};
  tags.title = {"Intro", TagSource::kId3v2};
  tags.artist = {"Caf\xC3\xA9", TagSource::kApe};
  tags.album = {"First", TagSource::kId3v1};
  tags.album_artist = {"Various", TagSource::kId3v2};
  tags.year = {"2024-05-01", TagSource::kId3v2};
  tags.genre = {"Rock", TagSource::kId3v1};
  tags.comment = {"Fine", TagSource::kApe};
  // Number, total, source. Track {3, 12} is expected as "3/12"; disc {1, 0} has no total and is
  // expected as plain "1".
  tags.track = {3, 12, TagSource::kId3v2};
  tags.disc = {1, 0, TagSource::kApe};
  tags.picture.present = true;
  tags.picture.type_name = "Front Cover";
  tags.picture.mime = "image/jpeg";
  tags.picture.size = 48213;
  return tags;
}

TEST(MergedTagLinesTest, ShowTheTagsThenEachFieldWithItsSource) {
  struct Case {
    const char* label;
    SongTags tags;
    Lines expected;
  };
  SongTags missing_number;
  missing_number.sources = {"ID3v2.3"};
  // Number 0 means unknown, so {0, 12} is expected as "?/12", while {2, 0} on the next line gives
  // just "2".
  missing_number.track = {0, 12, TagSource::kId3v2};
  missing_number.disc = {2, 0, TagSource::kId3v2};
  SongTags hostile;
  hostile.sources = {"ID3v2.4"};
  hostile.title = {"two\nlines\x1B[2J", TagSource::kId3v2};
  // The byte FF can't occur in UTF-8, so the expected line holds the replacement character U+FFFD
  // (EF BF BD) in its place and keeps "Rock".
  hostile.genre = {std::string("\xFFRock"), TagSource::kId3v2};
  hostile.picture.present = true;
  hostile.picture.type_name = "Other";
  hostile.picture.mime = "image/\npng";
  // Size 1 is expected as "1 byte", the singular, where FullTags gives "48213 bytes".
  hostile.picture.size = 1;
  const Case cases[] = {
      {"NoTags", SongTags{}, {"Tags: none"}},
      {"EveryField",
       FullTags(),
       {"Tags: ID3v2.4, APEv2, ID3v1", "Title: Intro (ID3v2)", "Artist: Caf\xC3\xA9 (APE)",
        "Album: First (ID3v1)", "Album artist: Various (ID3v2)", "Date: 2024-05-01 (ID3v2)",
        "Genre: Rock (ID3v1)", "Comment: Fine (APE)", "Track: 3/12 (ID3v2)", "Disc: 1 (APE)",
        "Picture: Front Cover, image/jpeg, 48213 bytes"}},
      // A total without its number still says something.
      {"TotalWithoutNumber",
       missing_number,
       {"Tags: ID3v2.3", "Track: ?/12 (ID3v2)", "Disc: 2 (ID3v2)"}},
      // Control characters and bytes that are not UTF-8 can neither break
      // a line nor reach the terminal.
      {"TextsAreEscaped",
       hostile,
       {"Tags: ID3v2.4", "Title: two\\nlines\\x1B[2J (ID3v2)", "Genre: \xEF\xBF\xBDRock (ID3v2)",
        "Picture: Other, image/\\npng, 1 byte"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Compares the whole list, so a missing, extra or reordered line fails as well as a wrong
    // text.
    EXPECT_EQ(MergedTagLines(c.tags), c.expected);
  }
}

TEST(CountedTest, OneTakesTheSingular) {
  struct Case {
    std::uint64_t count;
    const char* expected;
  };
  // 4294967296 is 2^32, one more than 32 bits hold: a count narrowed on its way would print as 0.
  for (const Case& c : {Case{0, "0 songs were"}, Case{1, "1 song was"}, Case{2, "2 songs were"},
                        Case{4294967296u, "4294967296 songs were"}}) {
    EXPECT_EQ(Counted(c.count, "song was", "songs were"), c.expected);
  }
}

}  // namespace
}  // namespace spinvert
