// Conversions at the text boundaries: ISO-8859-1 tags, UTF-8 names that may
// not be valid, and text made safe for a terminal.
#include "analysis/text_encoding.h"

#include <gtest/gtest.h>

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
