// The JSON string forms of the command line's objects, called in-process:
// paths kept as UTF-8 when they are, ISO-8859-1 otherwise; control
// characters, quotes and backslashes escaped so a name cannot end the
// string or the line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/text_encoding.h"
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

// One byte that is not UTF-8 makes the whole path ISO-8859-1, wherever it
// stands (after escapes and longer sequences already written, or cut at
// the end), and "path_latin1" says so; as text, each such byte is U+FFFD
// and the rest stays.
TEST(JsonText, NotUtf8AnywhereReadsTheWholePathAsLatin1) {
  struct Case {
    std::string input;
    std::string as_path;
    std::string as_utf8;
    bool latin1;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"a\"b\xE9", "\"a\\\"b\xC3\xA9\"", "\"a\\\"b" + fffd + "\"", true},
      {"\xC3\xA9\n\xFF", "\"\xC3\x83\xC2\xA9\\n\xC3\xBF\"", "\"\xC3\xA9\\n" + fffd + "\"", true},
      {"ab\xC3", "\"ab\xC3\x83\"", "\"ab" + fffd + "\"", true},
      // An overlong form and a surrogate are not UTF-8 either.
      {"\xC0\xAF", "\"\xC3\x80\xC2\xAF\"", "\"" + fffd + fffd + "\"", true},
      {"\xED\xA0\x80", "\"\xC3\xAD\xC2\xA0\\u0080\"", "\"" + fffd + fffd + fffd + "\"", true},
      // Well-formed: C1 controls and a byte-order mark escaped, a four-byte
      // character kept, C0 controls and DEL in a row escaped one by one.
      {"\xC2\x85x\xEF\xBB\xBF", "\"\\u0085x\\ufeff\"", "\"\\u0085x\\ufeff\"", false},
      {"\xF0\x9F\x8E\xB5.mp3", "\"\xF0\x9F\x8E\xB5.mp3\"", "\"\xF0\x9F\x8E\xB5.mp3\"", false},
      {"\x7F\x01\x1F", "\"\\u007f\\u0001\\u001f\"", "\"\\u007f\\u0001\\u001f\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(JsonPathString(c.input), c.as_path);
    EXPECT_EQ(JsonUtf8String(c.input), c.as_utf8);
    JsonObject object;
    object.AddPathWithEncoding("path", c.input);
    EXPECT_EQ(object.str(), "{\"path\": " + c.as_path +
                                ", \"path_latin1\": " + (c.latin1 ? "true" : "false") + "}");
  }
}

// The escaping written character by character from the rules above, the
// text read as UTF-8 or as ISO-8859-1, to compare the writer's with.
std::string JsonByTheRules(std::string_view text, bool latin1) {
  std::string out = "\"";
  const auto escape = [&out](std::uint32_t point) {
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(point));
    out += code;
  };
  const auto ascii = [&](unsigned char byte) {
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else {
      out += static_cast<char>(byte);
    }
  };
  if (!latin1) {
    for (std::size_t i = 0; i < text.size();) {
      std::uint32_t point = 0;
      const std::size_t length = Utf8SequenceAt(text, i, &point);
      if (point < 0x80) {
        ascii(static_cast<unsigned char>(point));
      } else if (IsControlCharacter(point) || IsInvisibleFormatting(point)) {
        escape(point);
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
    }
  } else {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        ascii(byte);
      } else if (byte < 0xA0) {
        escape(byte);
      } else {
        AppendUtf8(out, byte);
      }
    }
  }
  return out + "\"";
}

// Every string of two bytes, alone and between plain letters, and every
// three-byte string led by a byte that starts characters escaped or refused
// (U+0600 to U+063F, U+2000 to U+2FFF, surrogates, U+F000 to U+FFFF, the
// four-byte forms).
TEST(JsonText, EscapesEveryShortStringAsTheRulesSay) {
  std::vector<std::string> inputs;
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::string pair = {static_cast<char>(a), static_cast<char>(b)};
      inputs.push_back(pair);
      inputs.push_back("ab" + pair + "cd");
      for (const unsigned lead : {0xD8u, 0xE2u, 0xEDu, 0xEFu, 0xF0u}) {
        inputs.push_back(static_cast<char>(lead) + pair);
      }
    }
  }
  int wrong = 0;
  for (const std::string& input : inputs) {
    const std::string want_path = JsonByTheRules(input, !IsValidUtf8(input));
    const std::string want_text = JsonByTheRules(ToValidUtf8(input), false);
    const std::string want_latin1 = JsonByTheRules(input, true);
    if (JsonPathString(input) != want_path || JsonUtf8String(input) != want_text ||
        JsonLatin1String(input) != want_latin1) {
      ADD_FAILURE() << "input bytes " << ::testing::PrintToString(input);
      if (++wrong == 10) break;
    }
  }
}

TEST(JsonText, ObjectsJoinKeysAndKeepNumbersShort) {
  JsonObject object;
  object.Add("name", "x\"y")
      .AddPath("path", "a/b")
      .Add("samples", std::int64_t{-3})
      .AddBool("ok", true)
      .AddNumber("seconds", 1.5)
      .AddNumber("whole", 2.0)
      .AddUtf8OrNull("genre", "")
      .AddRaw("list", "[1,2]");
  EXPECT_EQ(object.str(),
            "{\"name\": \"x\\\"y\", \"path\": \"a/b\", \"samples\": -3, \"ok\": true, "
            "\"seconds\": 1.5, \"whole\": 2, \"genre\": null, \"list\": [1,2]}");
}

}  // namespace
}  // namespace spinvert::cli
