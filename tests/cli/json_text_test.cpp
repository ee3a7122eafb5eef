// The JSON string forms of the command line's objects, called in-process:
// paths kept as UTF-8 when they are, ISO-8859-1 otherwise; control
// characters, quotes and backslashes escaped so a name cannot end the
// string or the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/json.h"

namespace spinvert::cli {
namespace {

TEST(JsonText, StringFormsEscapeAndConvert) {
  struct Case {
    std::string input;
    std::string as_path;
    std::string as_latin1;
  };
  const std::vector<Case> cases = {
      {"plain.mp3", "\"plain.mp3\"", "\"plain.mp3\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"new\nline\ttab\r", "\"new\\nline\\ttab\\r\"", "\"new\\nline\\ttab\\r\""},
      {std::string("\x1b[31m\x7f", 6), "\"\\u001b[31m\\u007f\"", "\"\\u001b[31m\\u007f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\"", "\"nul\\u0000x\""},
      // Valid UTF-8 stays as it is for a path; read as ISO-8859-1 it is two
      // characters, each converted.
      {"caf\xC3\xA9", "\"caf\xC3\xA9\"", "\"caf\xC3\x83\xC2\xA9\""},
      // Read as ISO-8859-1, 0x97 and 0x9C are C1 controls: escaped.
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\"",
       "\"\xC3\xA6\\u0097\xC2\xA5\xC3\xA6\\u009c\xC2\xAC\""},
      // C1 controls, bidirectional controls and zero-width characters are
      // escaped in UTF-8 text; right-to-left letters stay.
      {"csi\xC2\x9B"
       "evil\u202Egnp zw\u200Bsp\uFEFF \u05D0",
       "\"csi\\u009bevil\\u202egnp zw\\u200bsp\\ufeff \u05D0\"",
       "\"csi\xC3\x82\\u009bevil\xC3\xA2\\u0080\xC2\xAEgnp "
       "zw\xC3\xA2\\u0080\\u008bsp\xC3\xAF\xC2\xBB\xC2\xBF \xC3\x97\\u0090\""},
      // Not UTF-8 (an ISO-8859-1 e-acute): both forms convert the byte.
      {"caf\xE9", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
      {"", "\"\"", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(JsonPathString(c.input), c.as_path);
    EXPECT_EQ(JsonLatin1String(c.input), c.as_latin1);
  }
}

TEST(JsonText, ObjectsJoinKeysAndKeepNumbersShort) {
  JsonObject object;
  object.Add("name", "x\"y").AddPath("path", "a/b").Add("samples", std::int64_t{-3})
      .AddBool("ok", true).AddNumber("seconds", 1.5).AddNumber("whole", 2.0)
      .AddUtf8OrNull("genre", "").AddRaw("list", "[1,2]");
  EXPECT_EQ(object.str(),
            "{\"name\": \"x\\\"y\", \"path\": \"a/b\", \"samples\": -3, \"ok\": true, "
            "\"seconds\": 1.5, \"whole\": 2, \"genre\": null, \"list\": [1,2]}");
}

}  // namespace
}  // namespace spinvert::cli
