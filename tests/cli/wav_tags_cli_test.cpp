// decode carries each song's merged tags into its WAV file (and --no-tags
// leaves them out): mutagen and ffprobe read them back from the WAV, while
// Python's wave module and `mpg123 -w` still see the same samples.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

struct TagsCase {
  const char* label;
  const char* fixture;  // in tests/data; empty: a song with a 500 KiB cover made here
  const char* options;
  bool tagged;  // false: the bare file, nothing after the samples
  const char* title;
  const char* artist;
  const char* album;
  const char* track;
  const char* cover;  // "MIME TYPE BYTES" of the WAV's picture, or "" for none
};

void PrintTo(const TagsCase& c, std::ostream* os) {
  *os << c.label;
}

class WavTagsCliTest : public ::testing::TestWithParam<TagsCase> {
 protected:
  // `key=value` lines of a Python script run on `args`.
  std::map<std::string, std::string> Python(const std::string& script, const std::string& args) {
    std::string out;
    EXPECT_EQ(testing::RunPython(script, args, dir_, &out), 0) << out;
    return testing::KeyValueLines(out);
  }

  testing::TempDir dir_;
};

TEST_P(WavTagsCliTest, CarriesTheMergedTagsAndKeepsTheSamples) {
  const TagsCase& c = GetParam();
  fs::create_directory(dir_ / "in");
  fs::path song;
  if (*c.fixture != '\0') {
    song = dir_.Copy(c.fixture, std::string("in/") + fs::path(c.fixture).filename().string());
  } else {
    song = dir_.Copy("mpeg1-l3-cbr64-mono-notag.mp3", "in/big-cover.mp3");
    Python(R"(import sys
from mutagen.id3 import ID3, APIC, TIT2, TPE1, TALB, TRCK
tag = ID3()
tag.add(TIT2(encoding=3, text="Big Cover"))
tag.add(TPE1(encoding=3, text="Café 楽団"))
tag.add(TALB(encoding=3, text="Covers"))
tag.add(TRCK(encoding=3, text="7"))
tag.add(APIC(encoding=3, mime="image/png", type=3, desc="",
             data=bytes((i * 7 + (i >> 8)) & 0xFF for i in range(500 * 1024))))
tag.save(sys.argv[1], v2_version=4)
)",
           ShellQuote(song.string()));
  }
  const fs::path out = dir_ / "out";
  const testing::CliResult run =
      testing::RunCli(std::string("decode -q ") + c.options + " -o " + ShellQuote(out.string()) +
                          " " + ShellQuote(song.string()),
                      dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path wav_path = out / (song.stem().string() + ".wav");
  const testing::WavContents wav = testing::ReadWav(wav_path);
  ASSERT_FALSE(wav.data.empty());
  EXPECT_TRUE(wav.sizes_agree);

  // The samples are those of the same decode without tags, and for a file
  // at the song's own rate those of mpg123.
  const fs::path bare_out = dir_ / "bare";
  ASSERT_EQ(testing::RunCli(std::string("decode -q --no-tags ") + c.options + " -o " +
                                ShellQuote(bare_out.string()) + " " + ShellQuote(song.string()),
                            dir_)
                .status,
            0);
  const fs::path bare_path = bare_out / wav_path.filename();
  EXPECT_TRUE(testing::ReadWav(bare_path).data == wav.data);
  EXPECT_TRUE(testing::ReadWav(bare_path).trailing.empty());
  EXPECT_EQ(fs::file_size(bare_path), 44 + wav.data.size()) << "the bare file is more than PCM";
  if (std::string(c.options).find("--cd") == std::string::npos) {
    const testing::WavContents mpg123 = testing::Mpg123Wav(song, dir_ / "mpg123.wav");
    EXPECT_TRUE(mpg123.data == wav.data) << "the samples differ from mpg123's";
  }

  if (!c.tagged) {
    EXPECT_TRUE(testing::ReadFileBytes(wav_path) == testing::ReadFileBytes(bare_path));
    return;
  }
  ASSERT_EQ(wav.trailing.size(), 2u);
  EXPECT_EQ(wav.trailing[0].first, "LIST");
  EXPECT_EQ(wav.trailing[1].first, "id3 ");
  testing::WriteFileBytes(dir_ / "expected.raw", wav.data);
  std::map<std::string, std::string> read = Python(
      R"(import json, subprocess, sys, wave
import mutagen.wave
path, raw = sys.argv[1], open(sys.argv[2], "rb").read()
tags = mutagen.wave.WAVE(path).tags
for key in ("TIT2", "TPE1", "TALB", "TRCK"):
    print(f"{key}={tags[key].text[0] if key in tags else ''}")
print("APIC=" + " ".join(f"{p.mime} {int(p.type)} {len(p.data)}" for p in tags.getall("APIC")))
probe = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-of", "json", path],
                       capture_output=True, check=True)
print(f"ffprobe.title={json.loads(probe.stdout)['format']['tags'].get('title', '')}")
with wave.open(path) as reader:
    print(f"wave.same={reader.readframes(reader.getnframes()) == raw}")
)",
      ShellQuote(wav_path.string()) + " " + ShellQuote((dir_ / "expected.raw").string()));
  EXPECT_EQ(read["TIT2"], c.title);
  EXPECT_EQ(read["TPE1"], c.artist);
  EXPECT_EQ(read["TALB"], c.album);
  EXPECT_EQ(read["TRCK"], c.track);
  EXPECT_EQ(read["APIC"], c.cover);
  EXPECT_EQ(read["ffprobe.title"], c.title);
  EXPECT_EQ(read["wave.same"], "True");
}

INSTANTIATE_TEST_SUITE_P(
    Songs, WavTagsCliTest,
    ::testing::Values(
        // The front cover is taken over the "Other" picture before it.
        TagsCase{"id3v24_utf8", "tags/id3v24-utf8.mp3", "", true, "Ναι 夜曲", "Ärtist", "Ålbum",
                 "3/12", "image/jpeg 3 1000"},
        TagsCase{"id3v23_utf16_cd", "tags/id3v23-utf16.mp3", "--cd", true,
                 "Grüße aus der Schweiz (Live at Montreux)", "Ünïcødé 歌手", "Zürich Nights",
                 "3/12", ""},
        // Title and artist from APE, album from ID3v1.
        TagsCase{"ape_and_id3v1_merged", "tags/ape-id3v1.mp3", "", true, "APE Title", "APE Ärtist",
                 "V1 Album", "4/9", ""},
        TagsCase{"cover_of_500_kib", "", "", true, "Big Cover", "Café 楽団", "Covers", "7",
                 "image/png 3 512000"},
        TagsCase{"no_tags_option", "tags/id3v24-utf8.mp3", "--no-tags", false, "", "", "", "", ""},
        TagsCase{"untagged_song", "mpeg1-l3-cbr64-mono-notag.mp3", "", false, "", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace spinvert
