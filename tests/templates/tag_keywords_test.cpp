// The tag keywords over the merged tags: ID3v2 and APE values first, the
// analyser's ID3v1 fields next, the stand-ins of a song without any tag as
// they always were, and empty text instead of stand-ins when asked (names).
#include <gtest/gtest.h>

#include <string>

#include "analysis/mpeg_audio.h"
#include "analysis/song_tags.h"
#include "templates/expander.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

struct KeywordCase {
  const char* fixture;
  const char* templ;
  const char* stand_in;  // MissingTagValue::kStandIn (every template)
  const char* empty;     // MissingTagValue::kEmpty (name templates)
};

void PrintTo(const KeywordCase& c, std::ostream* os) {
  *os << c.fixture << " " << c.templ;
}

const KeywordCase kKeywordCases[] = {
    // ID3v2.4 only, UTF-8 text; Year keeps its default width of 4.
    {"tags/id3v24-utf8.mp3", "%A,T% - %T,T%", "Ärtist - Ναι 夜曲", "Ärtist - Ναι 夜曲"},
    {"tags/id3v24-utf8.mp3", "%ALB,T%|%Y%|%Y,T%|%G,T%|%TR,T%|%CMNT,T%",
     "Ålbum|2003|2003-05-01|Jazz|3|the real comment",
     "Ålbum|2003|2003-05-01|Jazz|3|the real comment"},
    {"tags/id3v24-utf8.mp3", "%GA,T% - %GT,T%", "Ärtist - Ναι 夜曲", "Ärtist - Ναι 夜曲"},
    // ID3v2 beats the 30 characters of ID3v1; ID3v1 fills what ID3v2 lacks.
    {"tags/both-disagree.mp3", "%T,T%|%A,T%|%ALB,T%|%TR,T%|%G,T%",
     "Grüße aus der Schweiz (Live at Montreux)|Version Two|Only In One|5|Jazz",
     "Grüße aus der Schweiz (Live at Montreux)|Version Two|Only In One|5|Jazz"},
    {"tags/ape-id3v1.mp3", "%T,T%|%A,T%|%ALB,T%|%TR,T%|%G,T%",
     "APE Title|APE Ärtist|V1 Album|4|Electronic", "APE Title|APE Ärtist|V1 Album|4|Electronic"},
    // A tag without artist or album: empty, never a stand-in.
    {"tags/genre-ref.mp3", "[%A,T%][%ALB,T%][%CMNT,T%]%G,T%", "[][][]Rock", "[][][]Rock"},
    // ID3v1 only: exactly the analyser's fields.
    {"mpeg1-l3-cbr128-stereo-id3v1.mp3", "%A,T% - %T,T%|%TR,T%|%G,T%",
     "Fixture Maker - Spinvert Test Tone|7|Rock", "Fixture Maker - Spinvert Test Tone|7|Rock"},
    // No tag at all: today's stand-ins, or nothing for a name; the guessed
    // artist still comes from the file name, before its '-'.
    {"mpeg1-l3-cbr64-mono-notag.mp3", "%A,T% - %T,T%", "Unknown Artist - Unknown Title", " - "},
    {"mpeg1-l3-cbr64-mono-notag.mp3", "[%ALB,T%][%CMNT,T%][%G,T%][%TR,T%][%GA,T%]",
     "[[notag]][[notag]][Unknown][0][mpeg1]", "[][][][][mpeg1]"},
    // The fields beyond ID3v1's: album artist, disc and totals, the
    // compilation flag, the date without its time (Year keeps it all).
    {"tags/id3v24-utf8.mp3", "%AA,T%|%DN%|%DNT,T%|%TR,T%/%TRT,T%|%CMP,T%|%DA,T%",
     "Various Artists|  1|2|3/12||2003-05-01", "Various Artists|  1|2|3/12||2003-05-01"},
    {"tags/compilation.mp3", "%AA,T%|%TR,T%/%TRT,T%|%CMP%|%DA%|%Y,T%",
     "Various Artists|7/|1|2021-03-04|2021-03-04T10:30",
     "Various Artists|7/|1|2021-03-04|2021-03-04T10:30"},
    {"tags/ape-compilation.mp3", "%DN,T%/%DNT,T%|%TR,T%/%TRT,T%|%CMP,T%|%DA,T%",
     "2/3|5/|1|2019-07-01", "2/3|5/|1|2019-07-01"},
    {"tags/compilation-txxx.mp3", "%T,T%|%CMP,T%", "Night|1", "Night|1"},
    {"tags/ape-id3v1.mp3", "%AA,T%|%TRT,T%|%DA,T%", "APE Band|9|2010", "APE Band|9|2010"},
    {"mpeg1-l3-cbr64-mono-notag.mp3", "[%AA,T%][%DN,T%][%DNT,T%][%TRT,T%][%CMP,T%][%DA,T%]",
     "[][][][][][]", "[][][][][][]"},
};

class TagKeywordsTest : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(TagKeywordsTest, ReadTheMergedTags) {
  const KeywordCase& c = GetParam();
  TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.SetFileName(testing::DataPath(c.fixture).string());
  EXPECT_EQ(ExpandTemplate(c.templ, &analyser), c.stand_in);
  EXPECT_EQ(ExpandTemplate(c.templ, &analyser, MissingTagValue::kEmpty), c.empty);
  // The choice holds for one expansion only.
  EXPECT_EQ(ExpandTemplate(c.templ, &analyser), c.stand_in);

  // Names from the tags alone, without a scan, are the same.
  ASSERT_FALSE(NeedsStreamFacts(c.templ));
  const std::string path = testing::DataPath(c.fixture).string();
  TMPEGAudio tags_only;
  tags_only.AutoLoad = false;
  tags_only.LoadTagsOnly(path, ReadSongTags(path));
  EXPECT_EQ(ExpandTemplate(c.templ, &tags_only, MissingTagValue::kEmpty), c.empty);
  EXPECT_EQ(tags_only.Info.FileLength, 0);  // no stream was looked at
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TagKeywordsTest, ::testing::ValuesIn(kKeywordCases));

// The merged tags follow the file: a new scan of another song, or of the
// same song after its ID3v1 tag changed, reads them again.
TEST(TagKeywordsCacheTest, FollowsScansAndSavedTags) {
  testing::TempDir dir;
  const std::filesystem::path song = dir.Copy("mpeg1-l3-cbr64-mono-notag.mp3");
  TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.SetFileName(testing::DataPath("tags/id3v24-utf8.mp3").string());
  EXPECT_EQ(ExpandTemplate("%T,T%", &analyser), "Ναι 夜曲");
  analyser.SetFileName(song.string());
  EXPECT_EQ(ExpandTemplate("%T,T%", &analyser), "Unknown Title");
  analyser.SetTitle("Saved");
  ASSERT_EQ(analyser.SaveTag(), 0);
  EXPECT_EQ(ExpandTemplate("%T,T%", &analyser), "Saved");
  EXPECT_EQ(analyser.Tags().title.source, TagSource::kId3v1);
}

}  // namespace
}  // namespace spinvert
