// The tag keywords over the merged tags: ID3v2 and APE values first, the
// analyser's ID3v1 fields next, the stand-ins of a song without any tag as
// they always were, and empty text instead of stand-ins when asked (names).
#include <gtest/gtest.h>

#include <string>

#include "analysis/mpeg_audio.h"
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
