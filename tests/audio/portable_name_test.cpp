// Names that FAT, exFAT and NTFS accept: PortableFileName and PortablePath.
#include "audio/portable_name.h"

#include <gtest/gtest.h>

#include <string>

namespace spinvert::audio {
namespace {

// Checks the mapping of file names and folder paths to names that FAT, exFAT and NTFS accept. A
// table gives single names and their expected mapping, and each result is mapped a second time to
// show that it stays as it is. Two further tests cover the cut of long names at different
// character alignments and the treatment of whole paths, where slashes separate folders instead of
// being replaced.
struct NameCase {
  const char* name;
  // A std::string and not a C string, because the ZeroByte case holds a NUL in the middle that
  // would otherwise end the name.
  std::string input;
  std::string expected;
};

class PortableFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortableFileNameTest, MapsToASafeName) {
  const std::string result = PortableFileName(GetParam().input);
  EXPECT_EQ(result, GetParam().expected);
  // Mapping twice changes nothing: a portable name is its own mapping.
  EXPECT_EQ(PortableFileName(result), result);
}

// The underscore for a reserved name goes right after the reserved word, before blanks or the
// first dot, so Aux.tar.gz becomes Aux_.tar.gz. Long names are cut to 255 bytes with the extension
// kept: 251 letters plus the 4 bytes of .wav. Trailing blanks must also go after the cut: 250
// letters, five blanks and a d are 256 bytes, the cut removes the d, and the blanks it leaves at
// the end are dropped, which gives 250.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortableFileNameTest,
    ::testing::Values(
        NameCase{"PlainNameKept", "01 Intro.wav", "01 Intro.wav"},
        NameCase{"NonAsciiLettersKept", "Björk – Jóga.wav", "Björk – Jóga.wav"},
        NameCase{"Latin1BytesBecomeUtf8", "Bj\xF6rk.wav", "Björk.wav"},
        NameCase{"EveryRefusedCharacter", "a:b*c?d\"e<f>g|h\\i/j.wav", "a_b_c_d_e_f_g_h_i_j.wav"},
        NameCase{"ControlCharacters", std::string("a\x01\tb\x7F", 5) + ".wav", "a__b_.wav"},
        NameCase{"C1ControlCharacters",
                 "a\xC2\x85"
                 "b\xC2\x9B.wav",
                 "a_b_.wav"},
        NameCase{"BidiOverrideCannotTurnTheName", "evil\u202Egnp.exe.wav", "evil_gnp.exe.wav"},
        NameCase{"BidiMarksAndIsolates", "a\u200E\u200F\u061C\u202A\u2066\u2069b.wav",
                 "a______b.wav"},
        NameCase{"ZeroWidthCharacters", "z\u200B\u200C\u200D\u2060\uFEFFw.wav", "z_____w.wav"},
        NameCase{"RightToLeftLettersKept", "שלום.wav", "שלום.wav"},
        NameCase{"ZeroByte", std::string("a\0b.wav", 7), "a_b.wav"},
        NameCase{"TrailingDotsAndBlanksDropped", "Vol. 1 . .", "Vol. 1"},
        NameCase{"DotsBeforeExtensionKept", "Wait....wav", "Wait....wav"},
        NameCase{"LeadingDotNotHidden", ".hidden.wav", "_hidden.wav"},
        NameCase{"DotFolders", "..", "_"}, NameCase{"OnlyBlanks", "   ", "_"},
        NameCase{"Empty", "", "_"}, NameCase{"ReservedBare", "CON", "CON_"},
        NameCase{"ReservedAnyCase", "nUl", "nUl_"},
        NameCase{"ReservedWithExtension", "con.wav", "con_.wav"},
        NameCase{"ReservedWithTwoExtensions", "Aux.tar.gz", "Aux_.tar.gz"},
        NameCase{"ReservedBeforeBlanks", "prn .wav", "prn_ .wav"},
        NameCase{"ReservedNumbered", "com1.wav", "com1_.wav"},
        NameCase{"ReservedNumberedLast", "LPT9", "LPT9_"},
        NameCase{"ReservedNumberedZero", "COM0.wav", "COM0_.wav"},
        NameCase{"ReservedLptZeroAnyCase", "lpt0", "lpt0_"},
        NameCase{"ReservedSuperscriptOne", "COM¹.wav", "COM¹_.wav"},
        NameCase{"ReservedSuperscriptTwoAnyCase", "lPt².mp3.wav", "lPt²_.mp3.wav"},
        NameCase{"ReservedSuperscriptThreeBeforeBlanks", "com³ .wav", "com³_ .wav"},
        NameCase{"OtherSuperscriptIsNotReserved", "COM⁴.wav", "COM⁴.wav"},
        NameCase{"TwoDigitsAreNotReserved", "COM10.wav", "COM10.wav"},
        NameCase{"DigitAndSuperscriptAreNotReserved", "LPT1¹.wav", "LPT1¹.wav"},
        NameCase{"ReservedOnlyAsWholeWord", "Console.wav", "Console.wav"},
        NameCase{"ReservedInsideIsFine", "The CON.wav", "The CON.wav"},
        NameCase{"LongAsciiCutBeforeExtension", std::string(300, 'a') + ".wav",
                 std::string(251, 'a') + ".wav"},
        // "é" is two bytes: 126 of them are 252, one more would pass 251.
        NameCase{"LongUtf8NeverSplitsACharacter",
                 [] {
                   // 200 characters make 400 bytes before the extension, well past the limit.
                   std::string text;
                   for (int i = 0; i < 200; ++i) text += "é";
                   return text + ".wav";
                 }(),
                 [] {
                   // 250 bytes plus .wav make 254, so one byte of the limit stays unused rather
                   // than holding half a character.
                   std::string text;
                   for (int i = 0; i < 125; ++i) text += "é";
                   return text + ".wav";
                 }()},
        NameCase{"LongFolderNameWithoutExtension", std::string(256, 'b'), std::string(255, 'b')},
        NameCase{"CutThatEndsInBlanksDropsThem", std::string(250, 'c') + "     d",
                 std::string(250, 'c')},
        NameCase{"ExactlyTheLimitKept", std::string(251, 'e') + ".wav",
                 std::string(251, 'e') + ".wav"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(PortableFileNameTest, LongNamesNeverPassTheLimit) {
  // Three-byte characters around every possible cut position.
  for (std::size_t pad = 0; pad < 3; ++pad) {
    // The pad shifts the three-byte characters against the cut. At most 83 euros (249 bytes) fit
    // within 251 for each pad, so the longest possible results are 253, 254 and 255 bytes for pads
    // 0, 1 and 2.
    std::string name(pad, 'x');
    for (int i = 0; i < 100; ++i) name += "\xE2\x82\xAC";  // the euro sign
    const std::string result = PortableFileName(name + ".wav");
    EXPECT_LE(result.size(), kMaxPortableNameBytes);
    EXPECT_EQ(result.substr(result.size() - 4), ".wav");
    // What is left before ".wav" is whole characters: the pad, then euros.
    EXPECT_EQ((result.size() - 4 - pad) % 3, 0u) << "pad " << pad;
  }
}

// An empty path stays empty, although an empty file name maps to an underscore. Empty parts and
// single dots vanish, so ./a//b/ becomes a/b, while .. turns into an underscore and can no longer
// lead to the parent folder.
TEST(PortablePathTest, MapsEachFolderName) {
  EXPECT_EQ(PortablePath(""), "");
  EXPECT_EQ(PortablePath("Album: Live?/CD 1."), "Album_ Live_/CD 1");
  EXPECT_EQ(PortablePath(".git/con"), "_git/con_");
  EXPECT_EQ(PortablePath("./a//b/"), "a/b");
  EXPECT_EQ(PortablePath("../up"), "_/up");
}

}  // namespace
}  // namespace spinvert::audio
