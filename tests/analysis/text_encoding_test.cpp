// Conversions at the text boundaries: ISO-8859-1 tags, UTF-8 names that may
// not be valid, and text made safe for a terminal.
#include "analysis/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

namespace spinvert {
namespace {

TEST(TextEncodingTest, InvalidBytesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"Caf\xE9", "Caf\xEF\xBF\xBD"},                              // Latin-1 byte
      {"\xC3", "\xEF\xBF\xBD"},                                    // cut sequence at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong slash
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // surrogate
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(ToValidUtf8(in), out) << in;
    EXPECT_TRUE(IsValidUtf8(ToValidUtf8(in))) << in;
  }
}

TEST(TextEncodingTest, DisplayTextEscapesControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"first\nsecond\r.mp3", "first\\nsecond\\r.mp3"},
      {"tab\there", "tab\\there"},
      {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7F", "del\\x7F"},
      {"csi\xC2\x9B"
       "31m",
       "csi\\u009B31m"},                                   // C1 control in UTF-8
      {"\xC3\xA9 \xE2\x82\xAC", "\xC3\xA9 \xE2\x82\xAC"},  // letters stay
      {"bad\x9B", "bad\xEF\xBF\xBD"},                      // a lone C1 byte is not UTF-8
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DisplayText(in), out) << in;
}

// The characters that steer layout without showing themselves, and their
// neighbours that show and must stay.
const std::pair<std::string, bool> kInvisibleOrNot[] = {
    {"\xD8\x9C", true},       // U+061C arabic letter mark
    {"\xE2\x80\x8B", true},   // U+200B zero-width space
    {"\xE2\x80\x8D", true},   // U+200D zero-width joiner
    {"\xE2\x80\x8E", true},   // U+200E left-to-right mark
    {"\xE2\x80\x8F", true},   // U+200F right-to-left mark
    {"\xE2\x80\xAA", true},   // U+202A left-to-right embedding
    {"\xE2\x80\xAE", true},   // U+202E right-to-left override
    {"\xE2\x81\xA0", true},   // U+2060 word joiner
    {"\xE2\x81\xA6", true},   // U+2066 left-to-right isolate
    {"\xE2\x81\xA9", true},   // U+2069 pop directional isolate
    {"\xEF\xBB\xBF", true},   // U+FEFF zero-width no-break space
    {"\xD8\x9B", false},      // U+061B arabic semicolon
    {"\xE2\x80\x8A", false},  // U+200A hair space
    {"\xE2\x80\x90", false},  // U+2010 hyphen
    {"\xE2\x80\xAF", false},  // U+202F narrow no-break space
    {"\xE2\x81\xA1", false},  // U+2061 function application
    {"\xE2\x81\xAA", false},  // U+206A
    {"\xD7\x90", false},      // U+05D0 alef: right-to-left letters stay
};

TEST(TextEncodingTest, InvisibleFormattingIsEscapedForTheTerminal) {
  for (const auto& [character, invisible] : kInvisibleOrNot) {
    std::uint32_t point = 0;
    ASSERT_EQ(Utf8SequenceAt(character, 0, &point), character.size());
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(point));
    EXPECT_EQ(DisplayText("a" + character + "b"),
              invisible ? "a" + std::string(escape) + "b" : "a" + character + "b")
        << escape;
  }
  // As the name shows on a terminal: the override can no longer turn it.
  EXPECT_EQ(DisplayText("evil\xE2\x80\xAEgnp.exe"), "evil\\u202Egnp.exe");
}

TEST(TextEncodingTest, NameTextReplacesWhatANameMustNotHold) {
  const std::pair<std::string, std::string> cases[] = {
      {"esc\x1B[31mred - bell\x07tab\t", "esc_[31mred - bell_tab_"},
      {"line1\nline2\r", "line1_line2_"},
      {std::string("nul\0x", 5), "nul_x"},
      {"del\x7F c1\xC2\x85", "del_ c1_"},
      {"evil\xE2\x80\xAEgnp.exe - zw\xE2\x80\x8Bsp", "evil_gnp.exe - zw_sp"},
      {"\xEF\xBB\xBF"
       "bom",
       "_bom"},
      {"Caf\xE9", "Caf\xEF\xBF\xBD"},  // not UTF-8: as ToValidUtf8 gives it
      {"\xC3\xA9 \xE2\x82\xAC \xD7\x90 \\x1B", "\xC3\xA9 \xE2\x82\xAC \xD7\x90 \\x1B"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NameText(in), out) << DisplayText(in);
  for (const auto& [character, invisible] : kInvisibleOrNot) {
    EXPECT_EQ(NameText(character), invisible ? "_" : character) << DisplayText(character);
  }
}

TEST(TextEncodingTest, Latin1RoundTripAndWhatItCannotHold) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(all)), all);
  EXPECT_EQ(Utf8Length(Latin1ToUtf8(all)), 255u);
  EXPECT_EQ(Utf8ToLatin1("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xD0\xAF \xF0\x9F\x8E\xB5"),
            "\xE9t\xE9 ? ? ?");
}

}  // namespace
}  // namespace spinvert
