// The record's lines as runs write and read them, and a WAV retagged without
// a decode: the samples stay byte for byte, the tags and sizes are new, and
// a file that is not such a WAV is refused with the target left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/audio_fingerprint.h"
#include "audio/export_record.h"
#include "audio/wav_retag.h"
#include "audio/wav_writer.h"
#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert::audio {
namespace {

namespace fs = std::filesystem;

// Exercises the export record's text format, the name match, the audio fingerprint and RetagWav,
// each on its own. The record test formats two lines, mixes them with an older short line and four
// bad ones, and parses the lot: bad lines are counted as ignored and do not stop the rest. The
// six-field line lacks the last two fields, so its `audio` reads as empty. The retag tests judge
// the result by its bytes, against WAVs that WriteTaggedWav wrote directly.
TEST(ExportRecord, LinesRoundTripAndOnlyWholeRecordsAreRead) {
  const ExportRecord full{"01 Tab\there %.wav", "/music/a\nb.mp3", 10, 20, 30, 40, "5:ab", "k"};
  const ExportRecord bare{"02.wav", "/music/c.mp3", 1, 2, 3, 4, "", ""};
  const std::string old_line = "03.wav\t/music/d.mp3\t5\t6\t7\t8\n";  // six fields
  const std::string contents = FormatRecordLine(full) + FormatRecordLine(bare) + old_line +
                               "junk\n" +                            // foreign
                               "04.wav\t/m/e.mp3\tten\t6\t7\t8\n" +  // not a number
                               "../x.wav\t/m/f.mp3\t1\t2\t3\t4\n" +  // not a plain name
                               "05.wav\t/music/g.mp3\t1\t2";         // cut short
  const ParsedRecord parsed = ParseRecord(contents);
  ASSERT_EQ(parsed.records.size(), 3u);
  EXPECT_EQ(parsed.records[0], full);
  EXPECT_EQ(parsed.records[1], bare);
  EXPECT_EQ(parsed.records[2].wav_name, "03.wav");
  EXPECT_EQ(parsed.records[2].audio, "");
  EXPECT_EQ(parsed.ignored, 4u);
  // find gives the first newline, so this holds when the one at the end is the only one. The
  // source path contains a newline itself, which must be escaped or the record would split in two.
  EXPECT_EQ(FormatRecordLine(full).find('\n'), FormatRecordLine(full).size() - 1);
}

// A wanted name matches itself, or itself with a space and a number in brackets before the
// extension. "a (12).wav" passes; a leading zero, a non-number, a missing space, another stem or
// another extension does not.
TEST(ExportRecord, NamesASongTakes) {
  const struct {
    const char* name;
    const char* wanted;
    bool is_for;
  } cases[] = {
      {"a.wav", "a.wav", true},       {"a (2).wav", "a.wav", true},  {"a (12).wav", "a.wav", true},
      {"a (02).wav", "a.wav", false}, {"a (x).wav", "a.wav", false}, {"b (2).wav", "a.wav", false},
      {"a (2).mp3", "a.wav", false},  {"a(2).wav", "a.wav", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNameFor(c.name, c.wanted), c.is_for) << c.name;
}

TEST(AudioFingerprint, SeesTheAudioNotTheTags) {
  testing::TempDir dir;
  const fs::path song = dir.Copy("mpeg1-l3-cbr128-crc.mp3", "song.mp3");
  const std::string before = AudioFingerprint(song.string());
  // A missing file gives an empty string, as the last check shows, and two empty strings would
  // compare equal.
  ASSERT_FALSE(before.empty());
  // An ID3v1 tag appended: the same audio.
  testing::Bytes bytes = testing::ReadFileBytes(song);
  testing::Bytes tagged = bytes;
  testing::Bytes tag(128, 0);
  tag[0] = 'T', tag[1] = 'A', tag[2] = 'G', tag[3] = 'X';
  tagged.insert(tagged.end(), tag.begin(), tag.end());
  testing::WriteFileBytes(dir / "tagged.mp3", tagged);
  EXPECT_EQ(AudioFingerprint((dir / "tagged.mp3").string()), before);
  // One byte of the audio changed: another fingerprint.
  testing::Bytes changed = bytes;
  // The file must be larger than 8000 bytes, or half its size plus 4000 would fall past the end.
  changed[changed.size() / 2 + 4000] ^= 0x40;
  testing::WriteFileBytes(dir / "changed.mp3", changed);
  EXPECT_NE(AudioFingerprint((dir / "changed.mp3").string()), before);
  // Start again from the original, so that the bit flipped near the start is the one difference.
  changed.assign(bytes.begin(), bytes.end());
  changed[200] ^= 0x01;
  testing::WriteFileBytes(dir / "changed2.mp3", changed);
  EXPECT_NE(AudioFingerprint((dir / "changed2.mp3").string()), before);
  EXPECT_EQ(AudioFingerprint((dir / "missing.mp3").string()), "");
}

// A WAV as the writer makes it, with `tags`.
void WriteTaggedWav(const fs::path& path, const WavTags& tags, std::size_t frames) {
  WavWriter writer;
  writer.SetTags(tags);
  ASSERT_EQ(writer.Create(path.string(), 44100, 2).text(), "");
  const std::vector<std::int16_t> samples = testing::SamplePattern(frames * 2 + 1);
  ASSERT_EQ(writer.Write(samples.data(), frames * 2).text(), "");
  ASSERT_EQ(writer.Commit().text(), "");
}

TEST(RetagWav, NewTagsSameSamplesAcrossFolders) {
  testing::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  WavTags old_tags;
  // The old tags are larger than the new ones, so the file has to shrink; bytes left over at the
  // end would break the size check and the comparison with fresh.wav.
  old_tags.title = "Old title, longer than the new one";
  old_tags.picture_mime = "image/png";
  old_tags.picture.assign(3001, 7);  // odd sizes: pad bytes
  WriteTaggedWav(dir / "a/song.wav", old_tags, 4411);
  const testing::WavContents before = testing::ReadWav(dir / "a/song.wav");
  WavTags new_tags;
  new_tags.title = "New";
  new_tags.artist = "Someone";
  auto a = platform::Folder::Open(dir.path().string(), "a");
  auto b = platform::Folder::Open(dir.path().string(), "b");
  ASSERT_TRUE(a.ok() && b.ok());
  // In place, then into another folder.
  ASSERT_TRUE(RetagWav(a.value(), "song.wav", a.value(), "song.wav", new_tags).ok());
  const testing::WavContents in_place = testing::ReadWav(dir / "a/song.wav");
  EXPECT_EQ(in_place.data, before.data);
  EXPECT_TRUE(in_place.sizes_agree);
  WriteTaggedWav(dir / "fresh.wav", new_tags, 4411);
  // SamplePattern gives the same samples for the same count, so the retagged file must equal one
  // written with the new tags from the start.
  EXPECT_EQ(testing::ReadFileBytes(dir / "a/song.wav"), testing::ReadFileBytes(dir / "fresh.wav"));
  ASSERT_TRUE(RetagWav(a.value(), "song.wav", b.value(), "moved.wav", WavTags{}).ok());
  EXPECT_FALSE(fs::exists(dir / "a/song.wav"));
  const testing::WavContents moved = testing::ReadWav(dir / "b/moved.wav");
  EXPECT_EQ(moved.data, before.data);
  EXPECT_TRUE(moved.trailing.empty());
  EXPECT_TRUE(moved.sizes_agree);
  // Empty tags leave no chunks, just the 44-byte header and 4411 frames of two 16-bit samples: 44
  // + 17644 = 17688 bytes.
  EXPECT_EQ(testing::ReadFileBytes(dir / "b/moved.wav").size(), 44u + 4411u * 4);
}

TEST(RetagWav, RefusesWhatIsNotAWavAndLeavesTheTargetAlone) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir / "not.wav", testing::Bytes(100, 'x'));
  testing::WriteFileBytes(dir / "target.wav", testing::Bytes(10, 'y'));
  auto folder = platform::Folder::Open(dir.path().string());
  ASSERT_TRUE(folder.ok());
  const platform::Status status =
      RetagWav(folder.value(), "not.wav", folder.value(), "target.wav", WavTags{});
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.text().find("not.wav"), std::string::npos) << status.text();
  EXPECT_EQ(testing::ReadFileBytes(dir / "target.wav"), testing::Bytes(10, 'y'));
  // Just the two files written above remain, so the refused retag has left no temporary file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace spinvert::audio
