// Template expansion against two analysed files: a tagged constant-bit-rate
// song and an untagged variable-bit-rate one named "Artist - Song.mp3".
#include "templates/macros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "analysis/mpeg_audio.h"
#include "templates/expander.h"
#include "templates/text_format.h"
#include "tests/support/test_support.h"
#include "tests/templates/songs.h"

namespace spinvert {
namespace {

using testing::Bytes;
using testing::SetModificationTime;
using testing::TaggedSong;
using testing::XingSong;

// Settings from the classic locale keep the expected dates and numbers the same whatever locale
// the machine uses.
FormatSettings CSettings() {
  return FormatSettings::FromLocale(std::locale::classic());
}

// Writes three songs once for each suite built on this fixture and lets its tests share them. The
// format settings outlive a single test and some tests replace them, so SetUp puts the "C" forms
// back before each one.
class Songs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const struct {
      const char* name;
      Bytes bytes;
    } files[] = {{"tagged.mp3", TaggedSong()},
                 {"Artist - Song.mp3", XingSong()},
                 {"plain.mp3", testing::CbrStream(10)}};
    for (const auto& file : files) {
      testing::WriteFileBytes(*dir_ / file.name, file.bytes);
      // Writing a file stamps it with the present time, so the fixed time has to be set
      // afterwards. The date and time rows count on 2024-03-15 13:45:08.
      SetModificationTime(*dir_ / file.name);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { SetFormatSettings(CSettings()); }

  // The error callback is cleared before the file name is set, so it is already gone when the
  // analyser first learns of the file. The file must be in the suite's folder.
  static std::unique_ptr<TMPEGAudio> Analyse(const std::string& name) {
    auto analyser = std::make_unique<TMPEGAudio>();
    analyser->ErrorCallback = nullptr;
    analyser->SetFileName((*dir_ / name).string());
    return analyser;
  }
  // The closing separator is part of the text because %FP% is expected to end with one.
  static std::string Dir() { return dir_->path().string() + "/"; }

  static testing::TempDir* dir_;
};
testing::TempDir* Songs::dir_ = nullptr;

// The first three values index the file names in ExpandTest, so both orders must agree. kNone has
// no file and must stay out of that range.
enum class Song { kTagged, kUntagged, kNoDash, kNone };

// One row of the expansion table. The name becomes part of a googletest name, so it must be unique
// and hold just letters, digits and underscores.
struct Case {
  const char* name;
  Song song;
  const char* templ;
  std::string expected;  // "{dir}" stands for the songs' folder with its separator
};

std::string Blanks(std::size_t n) {
  return std::string(n, ' ');
}

// An item reads %keyword,align,width,fill,case%, and an omitted part falls back to the keyword's
// default. Title is 30 wide, so the nine letters of "Yesterday" gain 21 blanks. Centring in 14
// leaves five fill characters, two on the left and three on the right. Alignment T takes the value
// without fill or cut. Character codes wrap at 256, so 321 gives 65, an "A". The composite rows
// are 80 wide: "The Beatles - Yesterday" has 23 characters and gains 57 blanks.
const Case kCases[] = {
    // Width, alignment, fill and case.
    {"DefaultWidthAndAlign", Song::kTagged, "%Title%", "Yesterday" + Blanks(21)},
    {"AsIs", Song::kTagged, "%Title,T%", "Yesterday"},
    {"RightWithFill", Song::kTagged, "%T,R,12,.%", "...Yesterday"},
    {"CentredUpper", Song::kTagged, "%T,C,13,=,U%", "==YESTERDAY=="},
    {"CentredOddSurplusGoesRight", Song::kTagged, "%T,C,14,=%", "==Yesterday==="},
    {"AlignWithoutWidthKeepsValue", Song::kTagged, "%Title,L%", "Yesterday"},
    {"UnknownAlignIgnoresWidth", Song::kTagged, "%Title,X,10%", "Yesterday" + Blanks(21)},
    {"WidthZeroTakesDefault", Song::kTagged, "%T,R,0%", Blanks(21) + "Yesterday"},
    {"NegativeWidthKeepsValue", Song::kTagged, "%T,R,-4%", "Yesterday"},
    {"NonNumericWidthKeepsValue", Song::kTagged, "%T,R,ten%", "Yesterday"},
    {"LongValueIsCut", Song::kTagged, "%T,L,4%", "Yest"},
    {"FillIsNotUpperCased", Song::kTagged, "%T,R,12,x%", "xxxYesterday"},
    {"WordsAreTrimmed", Song::kTagged, "% title , r , 11 , * , u %", "**YESTERDAY"},
    {"LowerCase", Song::kTagged, "%T,T,,,L%", "yesterday"},
    {"CapitalsAfterPunctuation", Song::kTagged, "%CMNT,T,,,C%", "My Song,Its/End"},
    {"FirstCapital", Song::kTagged, "%CMNT,T,,,F%", "My song,its/end"},
    {"UnknownCaseKeepsDefault", Song::kTagged, "%CMNT,T,,,Q%", "my song,its/end"},
    {"WidthBeyond255", Song::kTagged, "%T,L,300,-%", "Yesterday" + std::string(291, '-')},
    // Keywords: long and short names in any case.
    {"ShortLowerName", Song::kTagged, "%fn,T%", "tagged.mp3"},
    {"LongUpperName", Song::kTagged, "%FILENAME,T%", "tagged.mp3"},
    {"FolderWithSeparator", Song::kTagged, "%FP,T%", "{dir}"},
    {"CompositePathAndName", Song::kTagged, "%FPN,T%", "{dir}tagged.mp3"},
    // Special items.
    {"CharacterCode", Song::kNone, "%65%", "A"},
    {"CharacterCodeZeroGivesOne", Song::kNone, "%0%", "\x01"},
    {"CharacterCodeModulo256", Song::kNone, "%321%", "A"},
    {"CharacterCodeNotWholeGivesOne", Song::kNone, "%1.5%", "\x01"},
    {"CharacterCodeTooBigGivesOne", Song::kNone, "%99999999999%", "\x01"},
    {"CharacterWithWidth", Song::kNone, "%66,R,3,_%", "__B"},
    {"Percent", Song::kNone, "%%", "%"},
    {"PercentInText", Song::kNone, "100%% sure", "100% sure"},
    {"NewLine", Song::kNone, "a%NL%b%newline%c", "a\r\nb\r\nc"},
    {"Tab", Song::kNone, "a%TB%b", "a\tb"},
    {"SoftNewLineIsEmpty", Song::kNone, "a%#%b%SoftNewLine%c", "abc"},
    {"NoExecItem", Song::kNone, "%NNN%", "NNNis NoExec Item!"},
    // What stays as written.
    {"UnclosedItem", Song::kTagged, "50% off", "50<<<ERROR!!! No end of item definition!>>>"},
    {"UnknownKeyword", Song::kTagged, "%Nothing,R,5%", "%Nothing,R,5%"},
    {"ContextKeywordWithoutContext", Song::kTagged, "%No%", "%No%"},
    {"FileKeywordWithoutAnalyser", Song::kNone, "x%title, r ,5%x", "x%title, r ,5%x"},
    {"CompositeWithoutAnalyser", Song::kNone, "%GAT,T%", "%GA,T% - %GT,T%"},
    {"EmptyTemplate", Song::kTagged, "", ""},
    {"PlainText", Song::kTagged, "no items here", "no items here"},
    // Tag values.
    {"TagFields", Song::kTagged, "%A,T%|%ALB,T%|%Y%|%G,T%|%GNR%|%TR%",
     "The Beatles|Help!|1965|Rock| 17| 13"},
    {"GuessedFromTag", Song::kTagged, "%GAT%", "The Beatles - Yesterday" + Blanks(57)},
    {"GuessedFromFileName", Song::kUntagged, "%GAT%", "Artist - Song" + Blanks(67)},
    {"ExtractedFromFileName", Song::kUntagged, "%EA,T%|%ET,T%", "Artist|Song"},
    {"TagGettersWithoutTag", Song::kUntagged, "%A,T%|%T,T%|%G,T%|%GNR%",
     "Unknown Artist|Unknown Title|Unknown|255"},
    {"GuessedDefaultsWithoutDash", Song::kNoDash, "%GA,T%|%GT,T%|%EA,T%|%ET,T%",
     "Unknown Artist|Unknown Title||"},
    // Stream values.
    {"StreamFields", Song::kTagged, "%V%|%LY%|%LYN%|%SR%|%SRK%|%BR%|%M,T%|%S,T%",
     "1.0|III|3|44100|44.1|128|Joint-Stereo|Stereo"},
    {"Flags", Song::kTagged, "%EP%|%EP*%|%C%|%C*%|%O%|%O*%", "No | |No | |Yes|*  "},
    {"VariableBitRate", Song::kUntagged, "%BR%", "VBR"},
    {"Lengths", Song::kTagged, "%L,T%|%LK,T%|%LKC,T%|%LM,T%|%LC,T%", "4298|4|4|0.0|4298"},
    {"DurationForms", Song::kUntagged, "%D,T%|%DC,T%|%DM,T%|%DMC,T%|%DF%",
     "3725|3725|62.1|62.1|    2:05"},
    // File date and time, "C" locale forms.
    {"FileDateForms", Song::kTagged, "%FD%|%FT%|%FDTFS%", "03/15/24  |13:45:08   |20240315134508"},
    {"ProgramVersion", Song::kNone, "%PV%", "Audiolyze 1.8"},
    // Optional parts: kept only when every keyword inside gives a value.
    {"OptionalPartKept", Song::kTagged, "%A,T%%[% (%Y,T%)%]%", "The Beatles (1965)"},
    {"OptionalPartDropped", Song::kTagged, "%T,T%%[% by %AA,T%%]%!", "Yesterday!"},
    {"OptionalPartOneOfTwoEmpty", Song::kTagged, "%[%%T,T% / %AA,T%%]%.", "."},
    {"OptionalPartsNested", Song::kTagged, "%[%<%T,T%%[%|%AA,T%%]%>%]%", "<Yesterday>"},
    {"OptionalTextOnly", Song::kNone, "a%[%b%]%c", "abc"},
    {"OptionalCompositeFilled", Song::kUntagged, "%[%%GAT,T%%]%", "Artist - Song"},
    {"OptionalCompositeHalfEmpty", Song::kNoDash, "%[%[%EA,T%%ET,T%]%]%x", "x"},
    {"OptionalUnknownKeywordDropped", Song::kTagged, "a%[%%Nothing%%]%b", "ab"},
    {"OptionalWithoutAnalyserDropped", Song::kNone, "a%[%%T,T%%]%b", "ab"},
    {"OptionalUnclosedStaysAsWritten", Song::kTagged, "%[%x%T,T%", "%[%xYesterday"},
    {"OptionalStrayCloseStaysAsWritten", Song::kTagged, "%T,T%%]%", "Yesterday%]%"},
    {"BracketsOutsideItemsAreText", Song::kTagged, "[%Y,T%] [%AA,T%]", "[1965] []"},
};

// Joins the shared songs with one table row per test; the songs are still written once for the
// whole suite, not once per row.
class ExpandTest : public Songs, public ::testing::WithParamInterface<Case> {};

TEST_P(ExpandTest, GivesExpectedText) {
  const Case& c = GetParam();
  // In the order of the Song values, which serve as indexes here.
  const char* names[] = {"tagged.mp3", "Artist - Song.mp3", "plain.mp3"};
  std::unique_ptr<TMPEGAudio> analyser;
  // Without a song the analyser stays null, which is how the rows for file keywords without an
  // analyser get their case.
  if (c.song != Song::kNone) {
    analyser = Analyse(names[static_cast<int>(c.song)]);
    ASSERT_TRUE(analyser->IsValid());
  }
  std::string expected = c.expected;
  // The folder's name is not known until the suite runs, so the table holds a placeholder. The
  // first one is replaced, and 5 is the length of "{dir}".
  if (const auto at = expected.find("{dir}"); at != std::string::npos) {
    expected.replace(at, 5, Dir());
  }
  // Context 0 means no context, which is why the row with %No% expects the item back as written.
  EXPECT_EQ(Macros().Expand(c.templ, analyser.get(), 0), expected);
}

INSTANTIATE_TEST_SUITE_P(Templates, ExpandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A context other than 0 makes %No% active, but its table entry has no value function, so the
// error text takes the value's place. That text has 24 characters and comes whole although the
// default width of No is 6. An explicit width of 30 puts six blanks in front.
TEST_F(Songs, ContextEntryWithoutValueFunctionGivesAssociationError) {
  const std::string error = "NO association error!!! ";
  EXPECT_EQ(Macros().Expand("%no%", nullptr, 7), error);
  EXPECT_EQ(Macros().Expand("%no,R,30%", nullptr, 7), Blanks(6) + error);
}

TEST_F(Songs, HugeWidthIsBounded) {
  auto analyser = Analyse("tagged.mp3");
  // Two billion still fits a signed 32-bit integer, so the width reads as a valid number and has
  // to be limited separately. Title and fill are ASCII here, so the size in bytes equals the width
  // in characters.
  EXPECT_EQ(Macros().Expand("%T,L,2000000000%", analyser.get(), 0).size(),
            static_cast<std::size_t>(kMaxItemWidth));
}

// Optional parts nest 32 deep; deeper ones stay as written, so a hostile
// template cannot exhaust the stack.
TEST_F(Songs, OptionalPartsNestBoundedly) {
  const std::unique_ptr<TMPEGAudio> analyser = Analyse("tagged.mp3");
  std::string deep;
  // Exactly 32 levels, each opened and closed around one keyword that has a value, so each pair of
  // brackets disappears.
  for (int i = 0; i < 32; ++i) deep += "%[%";
  deep += "%T,T%";
  for (int i = 0; i < 32; ++i) deep += "%]%";
  EXPECT_EQ(Macros().Expand(deep, analyser.get(), 0), "Yesterday");
  // The openers have no closers at all. This tries the depth limit and the unclosed case together.
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "%[%";
  const std::string text = Macros().Expand(hostile + "%T,T%", analyser.get(), 0);
  // The sum is 600,009: 200,000 openers of three characters and the nine of "Yesterday". The first
  // 32 are within the depth limit but stay too, because nothing closes them.
  EXPECT_EQ(text.size(), (200000 - 32) * 3 + 32 * 3 + 9);  // every "%[%" as written
}

// The result is 2,409 characters long: twice 1,000 of plain text, nine for the title, and the file
// name filled from 10 to 400. A fixed buffer anywhere on the way would show as a shorter text.
TEST_F(Songs, LongTemplatesAndValuesAreNotCut) {
  auto analyser = Analyse("tagged.mp3");
  const std::string text(1000, 'x');
  const std::string templ = text + "%T,T%" + text + "%FN,L,400%";
  const std::string result = Macros().Expand(templ, analyser.get(), 0);
  EXPECT_EQ(result, text + "Yesterday" + text + "tagged.mp3" + Blanks(390));
}

TEST_F(Songs, CurrentDateAndTimeAreNow) {
  // The clock may move on during the expansion, so the time is taken before and after, and the
  // value may match either one.
  const DateTimeParts before = CurrentDateTime();
  const std::string value = Macros().Expand("%CD,T%|%CT,T%", nullptr, 0);
  const DateTimeParts after = CurrentDateTime();
  const auto text = [](const DateTimeParts& parts) {
    return ShortDateText(parts, CSettings()) + "|" + LongTimeText(parts, CSettings());
  };
  EXPECT_TRUE(value == text(before) || value == text(after)) << value;
  // Eight characters of date, the bar and eight of time. Alignment T keeps the default width of 10
  // for the date from adding blanks.
  EXPECT_EQ(value.size(), 17u) << value;  // mm/dd/yy|hh:mm:ss
}

// Follows one analyser through its life: no text without a template, then a text that is expected
// to be current after a scan, a setter and a reset. The formatter must be installed first, since
// the analyser relies on it to expand the template.
TEST_F(Songs, FormattedTextFollowsTemplateThroughScansAndSetters) {
  testing::InstallFormatter();
  TMPEGAudio analyser;
  analyser.ErrorCallback = nullptr;
  analyser.SetFileName((dir_->path() / "tagged.mp3").string());
  EXPECT_EQ(analyser.FormattedText, "");

  analyser.FormatTemplate = "%A,T% - %T,T%";
  analyser.ScanFile();
  EXPECT_EQ(analyser.FormattedText, "The Beatles - Yesterday");
  analyser.SetTitle("Help");
  EXPECT_EQ(analyser.FormattedText, "The Beatles - Help");
  analyser.ResetData();
  EXPECT_EQ(analyser.FormattedText, "Unknown Artist - Unknown Title");
  EXPECT_EQ(ExpandTemplate("%T,T%", &analyser), "Unknown Title");
}

// Texts of every encoding meet in one expansion: a UTF-8 template, ISO-8859-1
// tag bytes and UTF-8 file names, which may hold bytes that are not UTF-8.
class TextTest : public Songs {
 protected:
  // Writes a song into the suite's folder and analyses it; a null tag leaves the file untagged. An
  // ID3v1 tag is found at the very end of a file, so its block is appended after the audio. Inside
  // this class the method's name hides the Song enum.
  static std::unique_ptr<TMPEGAudio> Song(const std::string& name, const testing::TagTexts* tag) {
    Bytes bytes = testing::CbrStream(10);
    if (tag != nullptr) testing::Append(bytes, testing::Id3v1Block(*tag));
    testing::WriteFileBytes(*dir_ / name, bytes);
    return Analyse(name);
  }
};

TEST_F(TextTest, WidthsCutsAndCaseCountCharacters) {
  // Title "Café à", artist "Ã©" (two Latin-1 letters that happen to form
  // UTF-8), comment with a line break and an escape sequence.
  const testing::TagTexts tag{"Caf\xE9 \xE0", "\xC3\xA9", "", "", "a\nb\x1B[31m", 17};
  // The tag's bytes are read as Latin-1 even where they would form UTF-8. The artist's two bytes
  // thus become two characters, which take four bytes in the expanded text.
  const auto tagged = Song("tagged-latin1.mp3", &tag);
  const auto named =
      Song("\xD0\x93\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C - \xC3\xA9t\xC3\xA9.mp3", nullptr);
  // Neither 0xFF nor 0xFE can occur in UTF-8, and each is expected as one replacement character.
  // The name then counts 13 characters, so a width of 15 adds two dashes.
  const auto broken = Song("bad\xFF\xFEname.mp3", nullptr);
  // The title has six characters but eight bytes in UTF-8: a width of 8 adds two fill characters,
  // and a cut at 4 keeps "Café" with its five bytes. Control characters in the comment come out as
  // visible escapes. Some expected texts are split into adjacent literals because a hex escape
  // takes in each hex digit that follows, so the "C" of "Caf" or a plain "3" would become part of
  // it.
  const struct {
    const TMPEGAudio* song;
    const char* templ;
    const char* expected;
  } cases[] = {
      {tagged.get(), "\xE2\x86\x92 %T,T%", "\xE2\x86\x92 Caf\xC3\xA9 \xC3\xA0"},
      {tagged.get(), "%T,R,8,\xC2\xB7%",
       "\xC2\xB7\xC2\xB7"
       "Caf\xC3\xA9 \xC3\xA0"},
      {tagged.get(), "%T,C,10,*%", "**Caf\xC3\xA9 \xC3\xA0**"},
      {tagged.get(), "%T,L,4%|", "Caf\xC3\xA9|"},
      {tagged.get(), "%T,T,,,U%", "CAF\xC3\x89 \xC3\x80"},
      {tagged.get(), "%A,T%", "\xC3\x83\xC2\xA9"},
      {tagged.get(), "%CMNT,T%", "a\\nb\\x1B[31m"},
      {tagged.get(), "%233%", "\xC3\xA9"},
      {named.get(), "%EA,L,3%|%ET,T,,,U%", "\xD0\x93\xD0\xBE\xD1\x81|\xC3\x89T\xC3\x89"},
      {named.get(), "%FN,T,,,C%",
       "\xD0\x93\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C - \xC3\x89t\xC3\xA9.Mp3"},
      {named.get(), "%EA,T,,,L%", "\xD0\xB3\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C"},
      {broken.get(), "%FN,R,15,-%", "--bad\xEF\xBF\xBD\xEF\xBF\xBDname.mp3"},
      {broken.get(), "x\xFF%LYN%",
       "x\xEF\xBF\xBD"
       "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.templ);
    const std::string out = Macros().Expand(c.templ, c.song, 0);
    EXPECT_EQ(out, c.expected);
  }
}

TEST_F(TextTest, MultiByteSeparatorsCountAsOneCharacter) {
  FormatSettings settings = CSettings();
  // This separator is one character of three bytes. The number 3 725 208 then has nine characters
  // but 13 bytes, and a width of 12 puts three blanks in front; counting bytes would add none.
  settings.thousand_separator = "\xE2\x80\xAF";  // U+202F, as fr_FR.UTF-8 has it
  settings.decimal_separator = ",";
  SetFormatSettings(settings);
  TMPEGAudio analyser;
  analyser.AutoLoad = false;
  // The facts are copied from a scanned song while its temporary analyser still lives. The length
  // is then set by hand, which spares the test a file of that size.
  analyser.Info = Analyse("tagged.mp3")->Info;
  analyser.Info.FileLength = 3'725'208;
  EXPECT_EQ(Macros().Expand("[%LC,R,12%]", &analyser, 0),
            "[   3\xE2\x80\xAF"
            "725\xE2\x80\xAF"
            "208]");
}

TEST_F(TextTest, TimeKeywordsAreAsWideAsTheLocalesForm) {
  // A 12-hour clock: "01:24:35 PM" is eleven characters, three more than
  // the table's width for the current time.
  class TwelveHours : public std::time_put<char> {
   protected:
    // The requested format is ignored, so dates come out in this form as well; the test expands
    // time keywords alone.
    iter_type do_put(iter_type out, std::ios_base&, char, const std::tm* t, char,
                     char) const override {
      char text[64];
      const std::size_t n = std::strftime(text, sizeof text, "%I:%M:%S %p", t);
      return std::copy(text, text + n, out);
    }
  };
  // The locale takes ownership of the facet and deletes it with its last copy, so the bare `new`
  // has no matching delete here.
  SetFormatSettings(
      FormatSettings::FromLocale(std::locale(std::locale::classic(), new TwelveHours)));
  const std::string now = Macros().Expand("%CT%", nullptr, 0);
  // The table gives the current time eight places. The longer form must widen the item rather than
  // lose its AM or PM.
  EXPECT_EQ(now.size(), 11u) << now;
  EXPECT_TRUE(now.ends_with("AM") || now.ends_with("PM")) << now;
  auto tagged = Analyse("tagged.mp3");
  // The file time is 11 wide by default, just what "01:45:08 PM" needs, so the bar follows without
  // a blank.
  EXPECT_EQ(Macros().Expand("%FT%|", tagged.get(), 0), "01:45:08 PM|");
}

// A locale with German-style numbers and dates, built without the system's
// locale data.
class GermanNumbers : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with the value 3, not the digit: groups of three, repeated to the left.
  std::string do_grouping() const override { return "\3"; }
};

class GermanTimes : public std::time_put<char> {
 protected:
  // The short date and the long time get patterns of their own; other formats go to the base
  // class.
  iter_type do_put(iter_type out, std::ios_base& str, char fill, const std::tm* t, char format,
                   char modifier) const override {
    const char* pattern = format == 'x' ? "%d.%m.%Y" : format == 'X' ? "%H.%M.%S" : nullptr;
    if (pattern == nullptr) return std::time_put<char>::do_put(out, str, fill, t, format, modifier);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, pattern, t);
    return std::copy(text, text + n, out);
  }
};

// Each constructor copies a locale and replaces one facet in it. The resulting locale owns both
// facets.
std::locale GermanLocale() {
  return std::locale(std::locale(std::locale::classic(), new GermanNumbers), new GermanTimes);
}

// Shows the settings reaching each kind of keyword. 3747 s is 62.45 minutes and rounds to "62,5",
// and the same value as %DF% gives the minutes and seconds past the whole hour, "2.27". 1234567890
// bytes is 1205632.7 KB, rounded up and grouped to "1.205.633", or 1177.38 MB, shown as "1177,4"
// without grouping. The dot between the time parts comes from the locale's time form.
TEST_F(Songs, LocaleSeparatorsShapeNumbersDatesAndTimes) {
  SetFormatSettings(FormatSettings::FromLocale(GermanLocale()));
  TMPEGAudio analyser;
  analyser.AutoLoad = false;
  analyser.Info = Analyse("tagged.mp3")->Info;
  analyser.Info.Duration = 3747;
  analyser.Info.FileLength = 1234567890;
  analyser.Info.SampleRate = 11025;
  const std::string templ = "%DC,T%|%DM,T%|%DF,T%|%LC,T%|%LKC,T%|%LM,T%|%SRK%|%FD,T%|%FT,T%";
  EXPECT_EQ(Macros().Expand(templ, &analyser, 0),
            "3.747|62,5|2.27|1.234.567.890|1.205.633|1177,4|11,0|15.03.2024|13.45.08");
}

// The value is given as a fraction of integers, so a half such as 2560/1024 is exact and not at
// the mercy of floating point.
struct FractionCase {
  std::int64_t numerator, denominator;
  int decimals;
  bool grouped;
  const char* expected;
};

TEST(FormatFractionTest, RoundsHalfAwayFromZeroAndGroupsByThree) {
  const FormatSettings german = FormatSettings::FromLocale(GermanLocale());
  // 2560/1024 is 2.5 and must give 3, where rounding half to even would give 2; -1.5 likewise goes
  // to -2. A value that rounds to zero loses its minus sign, so -0.4 gives "0". 99.96 with one
  // decimal carries over into a new digit, "100,0".
  const FractionCase cases[] = {
      {1536, 1024, 0, true, "2"},
      {2560, 1024, 0, true, "3"},
      {-1500, 1000, 0, true, "-2"},
      {-4, 10, 0, true, "0"},
      {999999, 1, 0, true, "999.999"},
      {1000000, 1, 0, true, "1.000.000"},
      {1000000, 1, 0, false, "1000000"},
      {9996, 100, 1, true, "100,0"},
      {0, 1, 1, true, "0,0"},
      {123, 1, 0, true, "123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFraction(c.numerator, c.denominator, c.decimals, c.grouped, german), c.expected)
        << c.numerator << "/" << c.denominator;
  }
}

TEST(FormatSettingsTest, CLocaleHasNoThousandsSeparatorAndColonTimes) {
  const FormatSettings c = CSettings();
  EXPECT_EQ(c.decimal_separator, ".");
  // The classic locale names a comma as separator but has an empty grouping, so no separator is to
  // be used and the setting is expected empty.
  EXPECT_EQ(c.thousand_separator, "");
  EXPECT_EQ(c.time_separator, ":");
}

TEST(DecodeDateTimeTest, SplitsDaysAndFraction) {
  // The whole part counts days from 1899-12-30 and the fraction is the time of day. Here the
  // fraction is a hair under 49,508 seconds, so it must be rounded, not cut, to reach 13:45:08.
  const auto parts = DecodeDateTime(45366.573009259);  // 2024-03-15 13:45:08
  EXPECT_EQ(SortableDateTimeText(parts), "20240315134508");
  EXPECT_EQ(SortableDateTimeText(DecodeDateTime(0)), "18991230000000");
  // Less than a millisecond before midnight: rounding to the second must carry into the next day
  // rather than give an hour of 24.
  EXPECT_EQ(SortableDateTimeText(DecodeDateTime(1.0 - 1e-9)), "18991231000000");
}

TEST(TrimTextTest, CutsAtZeroAndDropsOuterBlanks) {
  EXPECT_EQ(TrimText("  Hello  "), "Hello");
  // The explicit length carries the zero byte and what follows it into the view; a plain literal
  // would end at the zero and leave nothing to test.
  EXPECT_EQ(TrimText(std::string_view("Hello\0xyz", 9)), "Hello");
  EXPECT_EQ(TrimText(std::string_view(" \0\0", 3)), "");
  // Blanks are trimmed, but a tab is kept.
  EXPECT_EQ(TrimText("\tTab "), "\tTab");
}

// The registered table: order, names, defaults, groups and kinds.
struct Entry {
  // Either name finds the entry, in any case of letters.
  const char* long_name;
  const char* short_name;
  int width;
  char align;
  // 0 takes its value from the file, 1 is a special item, 2 comes from the system, 3 needs a
  // context and 4 expands a template of its own.
  int kind;
  const char* group;
};

constexpr const char* F = "Mpeg audio file";
constexpr const char* Sy = "System";
constexpr const char* Sp = "Special";
constexpr const char* Li = "List data";
constexpr const char* Gr = "Group Data";
constexpr const char* Od = "Output document";

// The position in this list is the index in the table, and other tests use fixed indexes: 6, 50 to
// 52, 70 and 71. An entry put in the middle shifts those after it. The pair at 70 and 71 shares
// the short name GLK, and the entry with empty names stands for the item "%%".
const Entry kEntries[] = {
    {"FileName", "FN", 40, 'L', 0, F},
    {"FileNameShort", "FNS", 40, 'L', 0, F},
    {"FilePath", "FP", 40, 'L', 0, F},
    {"VolumeLabel", "VL", 11, 'L', 0, F},
    {"Title", "T", 30, 'L', 0, F},
    {"ExtractedTitle", "ET", 30, 'L', 0, F},
    {"GuessedTitle", "GT", 30, 'L', 0, F},
    {"FileDate", "FD", 10, 'L', 0, F},
    {"FileDateTimeForSort", "FDTFS", 14, 'L', 0, F},
    {"FileTime", "FT", 11, 'L', 0, F},
    {"Artist", "A", 30, 'L', 0, F},
    {"ExtractedArtist", "EA", 30, 'L', 0, F},
    {"GuessedArtist", "GA", 30, 'L', 0, F},
    {"Album", "ALB", 35, 'L', 0, F},
    {"Year", "Y", 4, 'L', 0, F},
    {"Comment", "CMNT", 30, 'L', 0, F},
    {"Genre", "G", 25, 'L', 0, F},
    {"GenreNr", "GNR", 3, 'R', 0, F},
    {"Track", "TR", 3, 'R', 0, F},
    {"Duration", "D", 8, 'R', 0, F},
    {"DurationComma", "DC", 10, 'R', 0, F},
    {"DurationMinutes", "DM", 7, 'R', 0, F},
    {"DurationMinutesComma", "DMC", 9, 'R', 0, F},
    {"DurationForm", "DF", 8, 'R', 0, F},
    {"Length", "L", 12, 'R', 0, F},
    {"LengthComma", "LC", 15, 'R', 0, F},
    {"LengthKB", "LK", 9, 'R', 0, F},
    {"LengthKBComma", "LKC", 11, 'R', 0, F},
    {"LengthMB", "LM", 9, 'R', 0, F},
    {"Version", "V", 3, 'L', 0, F},
    {"Layer", "LY", 3, 'L', 0, F},
    {"LayerNr", "LYN", 1, 'L', 0, F},
    {"SampleRate", "SR", 5, 'R', 0, F},
    {"SampleRateKHz", "SRK", 4, 'R', 0, F},
    {"BitRate", "BR", 3, 'R', 0, F},
    {"ErrorProt", "EP", 3, 'L', 0, F},
    {"ErrorProt*", "EP*", 1, 'L', 0, F},
    {"Copyright", "C", 3, 'L', 0, F},
    {"Copyright*", "C*", 1, 'L', 0, F},
    {"Original", "O", 3, 'L', 0, F},
    {"Original*", "O*", 3, 'L', 0, F},
    {"Mode", "M", 12, 'L', 0, F},
    {"Stereo", "S", 6, 'L', 0, F},
    {"ProgramVersion", "PV", 13, 'L', 2, Sy},
    {"CurrentDate", "CD", 10, 'R', 2, Sy},
    {"CurrentTime", "CT", 8, 'R', 2, Sy},
    {"NewLine", "NL", 2, 'L', 1, Sp},
    {"SoftNewLine", "#", 2, 'L', 1, Sp},
    {"Tab", "TB", 1, 'L', 1, Sp},
    {"nnn", "nnn", 1, 'L', 1, Sp},
    {"", "", 1, 'L', 1, Sp},
    {"FilePathName", "FPN", 80, 'L', 4, F},
    {"GuessedArtistTitle", "GAT", 80, 'L', 4, F},
    {"FilePathRelative", "FPR", 40, 'L', 3, Li},
    {"No", "N", 6, 'R', 3, Li},
    {"FileCount", "FC", 6, 'R', 3, Li},
    {"FileCountComma", "FCC", 7, 'R', 3, Li},
    {"GroupNo", "GN", 6, 'R', 3, Gr},
    {"GroupFileNo", "GFN", 6, 'R', 3, Gr},
    {"GroupFileCount", "GFC", 6, 'R', 3, Gr},
    {"GroupFileCountComma", "GFCC", 7, 'R', 3, Gr},
    {"ArtistCount", "AC", 6, 'R', 3, Li},
    {"GroupCount", "GC", 6, 'R', 3, Li},
    {"GroupDuration", "GD", 8, 'R', 3, Gr},
    {"GroupDurationComma", "GDC", 10, 'R', 3, Gr},
    {"GroupDurationMinutes", "GDM", 7, 'R', 3, Gr},
    {"GroupDurationMinutesComma", "GDMC", 9, 'R', 3, Gr},
    {"GroupDurationForm", "GDF", 8, 'R', 3, Gr},
    {"GroupLength", "GL", 12, 'R', 3, Gr},
    {"GroupLengthComma", "GLC", 15, 'R', 3, Gr},
    {"GroupLengthKB", "GLK", 9, 'R', 3, Gr},
    {"GroupLengthKBComma", "GLK", 11, 'R', 3, Gr},
    {"GroupLengthMB", "GLM", 9, 'R', 3, Gr},
    {"DurationSum", "DS", 8, 'R', 3, Li},
    {"DurationSumComma", "DSC", 10, 'R', 3, Li},
    {"DurationSumMinutes", "DSM", 7, 'R', 3, Li},
    {"DurationSumMinutesComma", "DSMC", 9, 'R', 3, Li},
    {"DurationSumForm", "DSF", 8, 'R', 3, Li},
    {"LengthSum", "LS", 12, 'R', 3, Li},
    {"LengthSumComma", "LSC", 15, 'R', 3, Li},
    {"LengthKBSum", "LKS", 9, 'R', 3, Li},
    {"LengthKBSumComma", "LKSC", 11, 'R', 3, Li},
    {"LengthMBSum", "LMS", 9, 'R', 3, Li},
    {"OutputDoc", "OD", 40, 'L', 3, Od},
    {"OutputPath", "OP", 40, 'L', 3, Od},
    {"TemplateName", "TN", 40, 'L', 3, Od},
    {"AlbumArtist", "AA", 30, 'L', 0, F},
    {"Disc", "DN", 3, 'R', 0, F},
    {"DiscTotal", "DNT", 3, 'R', 0, F},
    {"TrackTotal", "TRT", 3, 'R', 0, F},
    {"Compilation", "CMP", 1, 'L', 0, F},
    {"Date", "DA", 10, 'L', 0, F},
};

TEST(MacroTableTest, HoldsTheEntriesInOrderWithTheirDefaults) {
  const TMacroDefinitions& table = Macros();
  // The loop below indexes kEntries by the table's count, so a mismatch must stop the test before
  // it reads past the array.
  ASSERT_EQ(table.Count(), static_cast<int>(std::size(kEntries)));
  // A literal count also catches an entry added to or dropped from both lists alike.
  ASSERT_EQ(table.Count(), 92);
  EXPECT_EQ(table.Delimiter, '%');
  for (int i = 0; i < table.Count(); ++i) {
    const TMacro& m = table.Items(i);
    const Entry& e = kEntries[i];
    SCOPED_TRACE(std::to_string(i) + " " + e.long_name);
    EXPECT_EQ(m.LongName, e.long_name);
    EXPECT_EQ(m.ShortName, e.short_name);
    EXPECT_EQ(m.DefaultWidth, e.width);
    EXPECT_EQ(m.DefaultAlign, e.align);
    EXPECT_EQ(m.DefaultCase, 'N');
    EXPECT_EQ(m.Kind, e.kind);
    EXPECT_EQ(m.Group, e.group);
    EXPECT_FALSE(m.Description.empty());
    // File and system entries have value functions; the others have none.
    EXPECT_EQ(static_cast<bool>(m.ValueFunc), e.kind == 0 || e.kind == 2);
    // Entries of kind 4 are the ones made from other keywords, so they alone carry a sub-template.
    EXPECT_EQ(m.SubTemplate.empty(), e.kind != 4);
  }
  EXPECT_EQ(table.Items(52).SubTemplate, "%GA,T% - %GT,T%");
  // Nothing stands between path and name because the path already ends with its separator.
  EXPECT_EQ(table.Items(51).SubTemplate, "%FP,T%%FN,T%");
}

// In names, a keyword that gives nothing takes no room, and a tag's "/"
// is no folder.
TEST_F(Songs, NameValuesLeaveMissingValuesUnfilled) {
  // Track 13 in three places with fill 0 gives "013", but a missing track gives nothing, not
  // zeros, and leaves the blank written after it. The last two rows put that blank inside the
  // optional part, so it goes together with the track. The "/" in the comment's value becomes "_",
  // while the one written in the template stays.
  const struct {
    const char* song;
    const char* templ;
    const char* name;
  } rows[] = {
      {"tagged.mp3", "%TR,R,3,0% %T,T%", "013 Yesterday"},
      {"plain.mp3", "%TR,R,2,0% %T,T%", " "},
      {"plain.mp3", "%A,L,10%|%T,R,5,-%|", "||"},
      {"tagged.mp3", "%CMNT,T%/%A,L,12,_%", "my song,its_end/The Beatles_"},
      {"plain.mp3", "%[%%TR,R,2,0% %]%%T,T%", ""},
      {"tagged.mp3", "%[%%TR,R,2,0% %]%%T,T%", "13 Yesterday"},
  };
  // Declared outside the loop so that it is alive during each expansion.
  const ScopedNameValues name_values;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.song) + " " + row.templ);
    const std::unique_ptr<TMPEGAudio> analyser = Analyse(row.song);
    // kEmpty makes a missing artist or title an empty text in place of "Unknown Artist" or
    // "Unknown Title".
    EXPECT_EQ(ExpandTemplate(row.templ, analyser.get(), MissingTagValue::kEmpty), row.name);
  }
}

// Which templates the namer can expand from tags alone, without a scan.
TEST(MacroTableTest, StreamKeywordsAreTold) {
  // One keyword that needs the file's facts is enough for true, wherever it stands, even inside an
  // optional part. File name and path come from the name alone, so they give false, but the short
  // file name, the file date and the volume label count as true. Unknown keywords and those that
  // need a context give false.
  const std::pair<const char*, bool> rows[] = {
      {"%A,T% - %T,T%", false},
      {"%GAT% %EA% %ET% %GT% %GA%", false},
      {"%FPN,T% %fn% %FP%", false},
      {"%ALB% %Y% %CMNT% %G% %GNR% %TR%", false},
      {"%AA%%DN%%DNT%%TRT%%CMP%%DA%", false},
      {"%NL%%TB%%65%%%%#% %PV% %CD% %CT% %No% %Nothing%", false},
      {"%[%%T,T%%]%", false},
      {"%D%", true},
      {"%T% %DF,T%", true},
      {"%FNS%", true},
      {"%FD%", true},
      {"%VL%", true},
      {"%L,T%", true},
      {"%[%%BR%%]%", true},
      {"%SampleRate%", true},
  };
  for (const auto& [templ, needs] : rows) {
    SCOPED_TRACE(templ);
    EXPECT_EQ(NeedsStreamFacts(templ), needs);
  }
}

TEST(MacroTableTest, TellingDescriptionsAreExact) {
  const TMacroDefinitions& table = Macros();
  // The texts are compared character by character, spelling and full stops included, so a changed
  // description has to change here too.
  const std::pair<const char*, const char*> expected[] = {
      {"GuessedTitle", "Title guessed from TAG or from file name"},
      {"FileDateTimeForSort", "File Date time formated for sorting (yyyymmddhhmmss)."},
      {"SoftNewLine", "Soft Newline, not used in output document"},
      {"nnn", "Character ASCII code (enter decimal value)"},
      {"", "Percent sign (%)"},
      {"FilePathRelative", "MPEG audio file path relative to output document (without file name)"},
  };
  for (const auto& [name, description] : expected) {
    const int index = table.IndexOf(name);
    // IndexOf gives -1 for an unknown name, which must not reach Items().
    ASSERT_GE(index, 0) << name;
    EXPECT_EQ(table.Items(index).Description, description) << name;
  }
}

// Two entries may share a name, and the later one hides the earlier: GLK finds 71, and entry 70 is
// reached by its long name. The empty name is a real entry, not a failed search.
TEST(MacroTableTest, IndexOfIgnoresCaseAndLastMatchWins) {
  const TMacroDefinitions& table = Macros();
  EXPECT_EQ(table.IndexOf("gt"), 6);
  EXPECT_EQ(table.IndexOf("guessedTITLE"), 6);
  EXPECT_EQ(table.IndexOf("GLK"), 71);  // GroupLengthKBComma, not GroupLengthKB (70)
  EXPECT_EQ(table.IndexOf("GroupLengthKB"), 70);
  EXPECT_EQ(table.IndexOf(""), 50);
  EXPECT_EQ(table.IndexOf("Nothing"), -1);
}

// Builds a small table of its own, so the rules are tried without touching the shared one. Add
// returns the new entry's index, and both entries carry the name "Extra" to show which one is
// found.
TEST(MacroDefinitionsTest, AddAppendsAndContextEntriesReadTheContext) {
  TMacroDefinitions table;
  EXPECT_EQ(table.Add("X", "Extra", 5, 'R', 'U', "extra", "List data", kMacroContextValue,
                      [](const TMPEGAudio*, std::int32_t context) {
                        return " n" + std::to_string(context) + " ";
                      },
                      {}),
            0);
  EXPECT_EQ(table.Add("X2", "Extra", 4, 'L', 'N', "shadow", "List data", kMacroSystemValue,
                      [](const TMPEGAudio*, std::int32_t) { return std::string("two"); }, {}),
            1);
  EXPECT_EQ(table.Count(), 2);
  // The function gives " n42 ", trimmed to "n42" and upper-cased to "N42"; the width of 5 then
  // puts two blanks in front.
  EXPECT_EQ(table.Expand("[%x%]", nullptr, 42), "[  N42]");  // trimmed, upper-cased, right
  // With context 0 an entry of the context kind has no value, and the item stays as written. The
  // system entry below still answers.
  EXPECT_EQ(table.Expand("[%x%]", nullptr, 0), "[%x%]");
  EXPECT_EQ(table.Expand("[%extra%]", nullptr, 0), "[two ]");  // last match wins
  table.Delimiter = '$';
  // With another delimiter the percent sign is plain text, and a doubled "$" gives one. Alignment
  // T leaves out the width but not the default case, so the value is still upper-cased.
  EXPECT_EQ(table.Expand("$$ $x,T$ 5%", nullptr, 3), "$ N3 5%");
}

}  // namespace
}  // namespace spinvert
