// spinvert-cli's text in real locales: UTF-8 names and templates beside
// ISO-8859-1 tags, multi-byte separators, a 12-hour clock, zero bytes in
// tag fields and names that hold control characters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "analysis/text_encoding.h"
#include "tests/analysis/stream_builder.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

using testing::Bytes;
using testing::ShellQuote;

// True when the system has `locale`; install-deps generates the ones used here.
bool HasLocale(const std::string& locale) {
  return testing::RunCommand("locale -a 2>/dev/null | grep -qix " +
                             ShellQuote(locale.substr(0, locale.find('.')) + ".utf8")) == 0;
}

class CliTextTest : public ::testing::Test {
 protected:
  std::string Song(const std::string& name, int frames, const testing::TagTexts* tag) {
    Bytes bytes = testing::CbrStream(frames);
    if (tag != nullptr) testing::Append(bytes, testing::Id3v1Block(*tag));
    testing::WriteFileBytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  // Runs the tool under `locale`, which must exist (a missing one fails the
  // test rather than passing it under "C").
  testing::CliResult Run(const std::string& locale, const std::string& args) {
    EXPECT_TRUE(HasLocale(locale)) << locale << " is missing: run scripts/install-deps.sh";
    const auto err_path = dir_ / "stderr.txt";
    testing::CliResult result;
    result.status = testing::RunCommand("LC_ALL=" + locale + " " +
                                            ShellQuote(testing::BinPath("spinvert-cli").string()) +
                                            " " + args + " 2>" + ShellQuote(err_path.string()),
                                        &result.out);
    const Bytes err = testing::ReadFileBytes(err_path);
    result.err.assign(err.begin(), err.end());
    return result;
  }
  testing::TempDir dir_;
};

TEST_F(CliTextTest, FormatCountsCharactersInEveryLocale) {
  // 2400 frames and a tag: 1,000,928 bytes, grouped with U+202F in French.
  const testing::TagTexts tag{"Caf\xE9", "", "", "", "", 255};
  const std::string song = Song("\xD0\x93\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C.mp3", 2400, &tag);
  testing::CliResult run =
      Run("fr_FR.UTF-8",
          "info --format '[%LC,R,12%] \xE2\x86\x92 %T,T% %FN,L,12,.%' " + ShellQuote(song));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "[   1\xE2\x80\xAF"
            "000\xE2\x80\xAF"
            "928] \xE2\x86\x92 Caf\xC3\xA9 "
            "\xD0\x93\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C.mp3...\n");

  // A 12-hour clock keeps its AM or PM.
  run = Run("en_US.UTF-8", "info --format '[%CT%]' " + ShellQuote(song));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("AM]\n") || run.out.ends_with("PM]\n")) << run.out;
}

TEST_F(CliTextTest, OutputIsValidUtf8AndNamesNeverReachTheTerminalRaw) {
  const std::string bad = Song("bad\xFF name.mp3", 10, nullptr);
  const std::string escape = Song("red\x1B[31m\nline.mp3", 10, nullptr);
  for (const char* locale : {"C.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(locale);
    testing::CliResult run =
        Run(locale, "info --format '%FN,T%|%T,T%' " + ShellQuote(bad) + " " + ShellQuote(escape));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "bad\xEF\xBF\xBD name.mp3|Unknown Title\nred\\x1B[31m\\nline.mp3|Unknown Title\n");

    for (const std::string& args :
         {"info " + ShellQuote(escape) + " " + ShellQuote(bad), "tag " + ShellQuote(escape)}) {
      run = Run(locale, args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(IsValidUtf8(run.out)) << run.out;
      EXPECT_EQ(run.out.find('\x1B'), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("red\\x1B[31m\\nline.mp3"), std::string::npos) << run.out;
    }
    // Messages name the file the same way.
    run = Run(locale, "tag " + ShellQuote((dir_ / "gone\x1B[2J.mp3").string()) + " --title X");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("gone\\x1B[2J.mp3: no such file"), std::string::npos) << run.err;
  }
}

TEST_F(CliTextTest, ZeroBytesInTagFieldsNeitherCutNorReachTheOutput) {
  const std::string song = Song("\xC3\xA9t\xC3\xA9.mp3", 10, nullptr);
  // An untagged song's title is its name.
  testing::CliResult run = Run("C.UTF-8", "info " + ShellQuote(song));
  EXPECT_NE(run.out.find("Title: \xC3\xA9t\xC3\xA9.mp3\n"), std::string::npos) << run.out;

  // No --year: the year is stored as four zero bytes.
  run = Run("C.UTF-8", "tag " + ShellQuote(song) + " --artist Someone");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Year: \nComment: \nTrack: 0\nGenre: 255 (Unknown)\n"), std::string::npos)
      << run.out;

  run = Run("C.UTF-8", "info " + ShellQuote(song));
  EXPECT_EQ(run.out.find('\0'), std::string::npos);
  EXPECT_NE(run.out.find("Title: \nArtist: Someone\nAlbum: \nYear: \nComment: \nTrack: 0\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace spinvert
