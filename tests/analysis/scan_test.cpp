// The file scan: frame search and confirmation, ID3v2 skipping, the Xing
// step, play times, file facts, the error callback and bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>
#include <fstream>
#include <random>

#include "analysis/mpeg_audio.h"
#include "platform/platform.h"
#include "tests/analysis/stream_builder.h"

namespace spinvert {
namespace {

using testing::Append;
using testing::Bytes;
using testing::CbrStream;
using testing::kCbrFrameLength;

// An analyser whose error callback records its calls and answers Ignore.
struct RecordingAnalyser {
  TMPEGAudio analyser;
  int callback_calls = 0;
  std::string callback_file_name;

  RecordingAnalyser() {
    analyser.ErrorCallback = [this](const AudioFileInfo& info) -> std::uint16_t {
      ++callback_calls;
      callback_file_name = info.FileName;
      return kAnswerIgnore;
    };
  }
  int Scan(const std::filesystem::path& path) {
    analyser.Info.FileName = path.string();
    return analyser.ScanFile();
  }
  const AudioFileInfo& info() const { return analyser.Info; }
};

class ScanTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const Bytes& bytes, const std::string& name = "song.mp3") {
    const auto path = dir_ / name;
    testing::WriteFileBytes(path, bytes);
    return path;
  }
  testing::TempDir dir_;
  RecordingAnalyser a_;
};

TEST_F(ScanTest, ConstantBitRateStreamAtStart) {
  const Bytes bytes = CbrStream(100);  // 41,700 bytes: 2.6 s
  EXPECT_EQ(a_.Scan(Write(bytes)), 0);
  EXPECT_EQ(a_.callback_calls, 0);
  EXPECT_TRUE(a_.analyser.IsValid());
  EXPECT_EQ(a_.analyser.FirstFrameOffset, 0);
  EXPECT_EQ(a_.info().BitRate, 128);
  EXPECT_EQ(a_.info().FrameLength, kCbrFrameLength);
  EXPECT_EQ(a_.info().FileLength, 41'700);
  EXPECT_EQ(a_.info().Duration, 2u);
  EXPECT_NE(a_.info().FileDate, 0);
  EXPECT_EQ(a_.info().FileName, (dir_.path() / "song.mp3").string());
}

TEST_F(ScanTest, FalseSyncInLeadingDataIsPassedOver) {
  // A header at 100 whose confirming position holds no header, then the
  // real stream at 1000. The play time counts the audio bytes only.
  Bytes bytes(1000, 0x20);
  std::copy(std::begin(testing::kCbrHeader), std::end(testing::kCbrHeader), bytes.begin() + 100);
  Append(bytes, CbrStream(400));
  EXPECT_EQ(a_.Scan(Write(bytes)), 0);
  EXPECT_EQ(a_.analyser.FirstFrameOffset, 1000);
  EXPECT_EQ(a_.info().Duration, 400u * 417 * 8 / 128'000);
}

TEST_F(ScanTest, StreamBeyondTheReadBufferIsFound) {
  Bytes bytes(70'001, 0x41);
  Append(bytes, CbrStream(3));
  EXPECT_EQ(a_.Scan(Write(bytes)), 0);
  EXPECT_EQ(a_.analyser.FirstFrameOffset, 70'001);
}

TEST_F(ScanTest, LeadingId3v2TagIsSkipped) {
  // The tag body holds a frame pair that would pass as the stream.
  Bytes bytes = testing::Id3v2Tag(2000);
  std::copy(std::begin(testing::kCbrHeader), std::end(testing::kCbrHeader), bytes.begin() + 20);
  std::copy(std::begin(testing::kCbrHeader), std::end(testing::kCbrHeader),
            bytes.begin() + 20 + 417);
  Append(bytes, testing::Id3v2Tag(50));  // a second tag directly after the first
  Append(bytes, CbrStream(200));
  EXPECT_EQ(a_.Scan(Write(bytes)), 0);
  EXPECT_EQ(a_.analyser.FirstFrameOffset, 2010 + 60);
  EXPECT_EQ(a_.info().Duration, 200u * 417 * 8 / 128'000);
}

TEST_F(ScanTest, DamagedId3v2SizeFallsBackToWholeFileSearch) {
  Bytes bytes = testing::Id3v2Tag(100);
  Append(bytes, CbrStream(10));
  // Claim a body that ends inside the last frame: no pair after it.
  const std::uint32_t claimed = 100 + 9 * 417 + 200;
  bytes[8] = static_cast<std::uint8_t>((claimed >> 7) & 0x7F);
  bytes[9] = static_cast<std::uint8_t>(claimed & 0x7F);
  EXPECT_EQ(a_.Scan(Write(bytes)), 0);
  EXPECT_EQ(a_.analyser.FirstFrameOffset, 110);
}

TEST_F(ScanTest, PairConfirmedBehindTheTagStandsWhenALaterReadIsShort) {
  // An ID3v2.4 tag of 38 bytes holding a false MPEG-2 pair (8 kbit/s,
  // frames of 24 bytes at 10 and 34); behind it a real pair (16 kbit/s,
  // frames of 48 bytes at 38 and 86) whose first frame names a Xing header
  // that the end of the file cuts short.
  Bytes bytes = {0x49, 0x44, 0x33, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1c};
  const Bytes false_header = {0xff, 0xf3, 0x14, 0xc0};
  const Bytes real_header = {0xff, 0xf3, 0x24, 0x00};
  Append(bytes, false_header);
  Append(bytes, Bytes(20, 0));
  Append(bytes, false_header);
  Append(bytes, real_header);
  Append(bytes, Bytes(17, 0));
  Append(bytes, {'X', 'i', 'n', 'g'});
  Append(bytes, Bytes(23, 0));
  Append(bytes, real_header);
  ASSERT_EQ(bytes.size(), 90u);
  a_.Scan(Write(bytes));
  EXPECT_EQ(a_.analyser.FirstFrameOffset, 38);
  EXPECT_EQ(a_.info().Version, 2);
  EXPECT_EQ(a_.info().BitRate, -1);  // the Xing header of the real pair, not 8 kbit/s
}

TEST_F(ScanTest, AnyNumberOfTagsInARowIsSkipped) {
  // Each tag's body (a picture, say) holds a frame pair that would pass as
  // the stream.
  Bytes bytes;
  std::int64_t audio_start = 0;
  for (const std::uint32_t body : {1000u, 600u, 2000u}) {
    Bytes tag = testing::Id3v2Tag(body);
    std::copy(std::begin(testing::kCbrHeader), std::end(testing::kCbrHeader), tag.begin() + 20);
    std::copy(std::begin(testing::kCbrHeader), std::end(testing::kCbrHeader),
              tag.begin() + 20 + 417);
    Append(bytes, tag);
    audio_start += 10 + body;
  }
  Append(bytes, CbrStream(200));
  EXPECT_EQ(a_.Scan(Write(bytes)), 0);
  EXPECT_EQ(a_.analyser.FirstFrameOffset, audio_start);
  EXPECT_EQ(a_.info().Duration, 200u * 417 * 8 / 128'000);
}

// A first frame carrying a Xing header at offset 36 (MPEG-1, not mono).
Bytes XingStream(std::uint32_t flags, std::uint32_t frames, int audio_frames) {
  Bytes bytes = CbrStream(1);
  const std::uint8_t xing[] = {'X',
                               'i',
                               'n',
                               'g',
                               static_cast<std::uint8_t>(flags >> 24),
                               0,
                               0,
                               static_cast<std::uint8_t>(flags),
                               static_cast<std::uint8_t>(frames >> 24),
                               static_cast<std::uint8_t>(frames >> 16),
                               static_cast<std::uint8_t>(frames >> 8),
                               static_cast<std::uint8_t>(frames)};
  std::copy(std::begin(xing), std::end(xing), bytes.begin() + 36);
  Append(bytes, CbrStream(audio_frames));
  return bytes;
}

TEST_F(ScanTest, XingHeaderGivesVariableBitRateAndFrameCountDuration) {
  const Bytes bytes = XingStream(1, 10'000, 20);
  EXPECT_EQ(a_.Scan(Write(bytes)), 0);
  EXPECT_EQ(a_.info().BitRate, -1);
  EXPECT_EQ(a_.info().Duration, 261u);
  EXPECT_EQ(a_.info().FrameLength, bytes.size() / 10'000);
  EXPECT_TRUE(a_.analyser.IsValid());
}

TEST_F(ScanTest, XingHeaderWithoutFrameCountIsLegal) {
  for (const auto& [flags, frames] : {std::pair{0u, 0u}, std::pair{1u, 0u}}) {
    SCOPED_TRACE(flags);
    const Bytes bytes = XingStream(flags, frames, 300);
    EXPECT_EQ(a_.Scan(Write(bytes)), 0);
    EXPECT_EQ(a_.callback_calls, 0);
    EXPECT_EQ(a_.info().BitRate, -1);
    EXPECT_EQ(a_.info().Duration, bytes.size() * 8 / 128'000);
  }
}

TEST_F(ScanTest, Mpeg2XingStreamConfirmsAtItsRealFrameLength) {
  // MPEG-2 Layer III, 64 kbit/s, 22050 Hz, joint stereo: 208-byte frames;
  // the Xing letters sit at 21.
  constexpr std::uint8_t kHeader[] = {0xFF, 0xF3, 0x80, 0x44};
  Bytes bytes;
  testing::AppendFrames(bytes, 50, kHeader, 208);
  const std::uint8_t xing[] = {'X', 'i', 'n', 'g', 0, 0, 0, 1, 0, 0, 0x27, 0x10};
  std::copy(std::begin(xing), std::end(xing), bytes.begin() + 21);
  EXPECT_EQ(a_.Scan(Write(bytes)), 0);
  EXPECT_EQ(a_.info().Version, 2);
  EXPECT_EQ(a_.info().BitRate, -1);
  EXPECT_EQ(a_.info().Duration, 261u);
}

TEST_F(ScanTest, TagFieldsWithAndWithoutTag) {
  Bytes tagged = CbrStream(10);
  Append(tagged, testing::Id3v1Block({"Title", "Artist", "Album", "1999", "Comment", 17}));
  EXPECT_EQ(a_.Scan(Write(tagged)), 0);
  EXPECT_TRUE(a_.analyser.HasTag());
  EXPECT_EQ(a_.info().Title, "Title");
  EXPECT_EQ(a_.info().Genre, 17);
  EXPECT_EQ(a_.analyser.GenreText(), "Rock");
  // 10 frames of audio: the tag's 128 bytes do not count.
  EXPECT_EQ(a_.info().Duration, 10u * 417 * 8 / 128'000);

  const std::string long_name = "a-song-whose-name-is-longer-than-thirty.mp3";
  EXPECT_EQ(a_.Scan(Write(CbrStream(10), long_name)), 0);
  EXPECT_FALSE(a_.analyser.HasTag());
  EXPECT_EQ(a_.info().TagHeader, "BAD");
  EXPECT_EQ(a_.info().Title, long_name.substr(0, 30));
  EXPECT_EQ(a_.info().Artist, "[notag]");
  EXPECT_EQ(a_.info().Year, "    ");
  EXPECT_EQ(a_.info().Genre, 255);
  EXPECT_EQ(a_.analyser.GetTitle(), "Unknown Title");
  EXPECT_EQ(a_.analyser.GetArtist(), "Unknown Artist");
}

TEST_F(ScanTest, UntaggedTitleIsTheNameInLatin1) {
  const struct {
    std::string name;
    std::string title;  // ISO-8859-1 bytes
  } cases[] = {
      {"\xC3\xA9t\xC3\xA9.mp3", "\xE9t\xE9.mp3"},   // été: two bytes each
      {"\xD0\xA1\xD0\xBE\xD0\xBD.mp3", "???.mp3"},  // Cyrillic: not held
      {"Caf\xFF.mp3", "Caf?.mp3"},                  // not UTF-8
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9\xC3\xA9.mp3",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xE9"},  // 29 letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(a_.Scan(Write(CbrStream(10), c.name)), 0);
    EXPECT_EQ(a_.info().Title, c.title);
  }
  a_.Scan(dir_ / "\xC3\xA9t\xC3\xA9 gone.mp3");
  EXPECT_EQ(a_.info().Title, "[not found: \xE9t\xE9 gone.mp3]");
}

TEST_F(ScanTest, MissingFileNamesItAndAsksTheCallback) {
  EXPECT_EQ(a_.Scan(dir_ / "song.mp3"), kAnswerIgnore);
  EXPECT_EQ(a_.info().Title, "[not found: song.mp3]");
  EXPECT_EQ(a_.callback_calls, 1);
  EXPECT_EQ(a_.callback_file_name, (dir_.path() / "song.mp3").string());
}

// The box names the file the way a full path reads where it was written: a
// relative name joined to the current folder, a Windows path from a
// playlist made there as written (joined, it would name neither).
TEST_F(ScanTest, MissingFileIsNamedByItsFullPath) {
  const std::string here = std::filesystem::current_path().string();
  const struct {
    std::string given;
    std::string named;
  } cases[] = {
      {"gone/../song.mp3", here + "/song.mp3"},
      {"C:\\Music\\nothere.mp3", "C:\\Music\\nothere.mp3"},
      {"d:/Music/nothere.mp3", "d:/Music/nothere.mp3"},
      {"\\\\server\\share\\nothere.mp3", "\\\\server\\share\\nothere.mp3"},
      {"C:nothere.mp3", here + "/C:nothere.mp3"},  // relative to drive C's folder: no full path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(a_.Scan(c.given), kAnswerIgnore);
    EXPECT_EQ(a_.callback_file_name, c.named);
  }
}

TEST_F(ScanTest, RetryRepeatsTheAttempt) {
  int calls = 0;
  a_.analyser.ErrorCallback = [&calls](const AudioFileInfo&) -> std::uint16_t {
    return ++calls < 3 ? kAnswerRetry : kAnswerCancel;
  };
  EXPECT_EQ(a_.Scan(Write(Bytes(5000, 'x'), "text.mp3")), kAnswerCancel);
  EXPECT_EQ(calls, 3);
}

TEST_F(ScanTest, WithoutCallbackFailuresReturnTheirCode) {
  a_.analyser.ErrorCallback = {};
  EXPECT_EQ(a_.Scan(Write(Bytes(5000, 'x'), "text.mp3")), -1);
  EXPECT_EQ(a_.analyser.FirstFrameOffset, 5001);
  EXPECT_EQ(a_.info().FileLength, 5000);
}

TEST_F(ScanTest, BadInputNeverGivesAValidRecord) {
  std::mt19937 random(7);
  Bytes noise(100'000);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
  Bytes hugeId3v2 = testing::Id3v2Tag(20);
  hugeId3v2[6] = hugeId3v2[7] = hugeId3v2[8] = hugeId3v2[9] = 0x7F;
  Bytes truncated = CbrStream(1);
  truncated.resize(300);
  const struct {
    const char* name;
    Bytes bytes;
    int result;
  } cases[] = {
      {"empty", {}, 0},
      {"five bytes", {0xFF, 0xFB, 0x90, 0x64, 0}, 0},
      {"six bytes", {0xFF, 0xFB, 0x90, 0x64, 0, 0}, kAnswerIgnore},
      {"all 0xFF", Bytes(10'000, 0xFF), kAnswerIgnore},
      {"random", noise, kAnswerIgnore},
      {"tag only", testing::Id3v1Block({"T", "A", "B", "2000", "C", 1}), kAnswerIgnore},
      {"huge ID3v2 size", hugeId3v2, kAnswerIgnore},
      {"one truncated frame", truncated, kAnswerIgnore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(a_.Scan(Write(c.bytes)), c.result);
    EXPECT_FALSE(a_.analyser.IsValid());
  }
}

TEST_F(ScanTest, FolderIsNotAFile) {
  std::filesystem::create_directory(dir_ / "folder.mp3");
  EXPECT_EQ(a_.Scan(dir_ / "folder.mp3"), kAnswerIgnore);
  EXPECT_EQ(a_.info().Title, "[not found: folder.mp3]");
}

TEST_F(ScanTest, DevicesAndPipesAreNoSongsAndDoNotBlock) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mp3").c_str(), 0600), 0);
  for (const std::filesystem::path& path : {dir_ / "pipe.mp3", std::filesystem::path("/dev/null"),
                                            std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path);
    a_.Scan(path);
    EXPECT_FALSE(a_.analyser.IsValid());
  }
}

TEST_F(ScanTest, SearchLimitStopsTheSearch) {
  Bytes bytes(1000, 0);
  Append(bytes, CbrStream(5));
  a_.analyser.SearchLimit = 500;
  EXPECT_EQ(a_.Scan(Write(bytes)), kAnswerIgnore);
  a_.analyser.SearchLimit = 2000;
  EXPECT_EQ(a_.Scan(Write(bytes)), 0);
}

TEST_F(ScanTest, DateOutsideTheDosRangeStillGivesAValidRecord) {
  const auto path = Write(CbrStream(5));
  const utimbuf old{315'000'000 - 86'400 * 400, 315'000'000 - 86'400 * 400};  // 1978
  ASSERT_EQ(::utime(path.c_str(), &old), 0);
  EXPECT_EQ(a_.Scan(path), 0);
  EXPECT_EQ(a_.info().FileDate, -1);
  EXPECT_TRUE(a_.analyser.IsValid());
  EXPECT_EQ(a_.analyser.FileDateTime(), 0.0);
}

TEST_F(ScanTest, FileDateTimeDecodesTheStamp) {
  a_.analyser.Info.FileDate = platform::PackDosDateTime(2000, 1, 1, 12, 0, 0);
  EXPECT_DOUBLE_EQ(a_.analyser.FileDateTime(), 36526.5);
  a_.analyser.Info.FileDate = platform::PackDosDateTime(2001, 2, 30, 0, 0, 0);
  EXPECT_EQ(a_.analyser.FileDateTime(), 0.0);
}

TEST_F(ScanTest, LongPathsAreKeptWhole) {
  std::filesystem::path deep = dir_.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  const auto path = deep / "song with 'quotes' and \xE9.mp3";
  testing::WriteFileBytes(path, CbrStream(5));
  ASSERT_GT(path.string().size(), 255u);
  EXPECT_EQ(a_.Scan(path), 0);
  EXPECT_EQ(a_.info().FileName, path.string());
}

TEST_F(ScanTest, PumpRunsEvery300BytesAndCannotStartASecondScan) {
  Bytes bytes(3000, 0);
  Append(bytes, CbrStream(5));
  const auto path = Write(bytes);
  int pumps = 0;
  int nested = 0;
  TMPEGAudio::SetPumpMessages([&] {
    ++pumps;
    nested = a_.analyser.ScanFile();
    a_.analyser.SetFileName("/elsewhere.mp3");
    return true;
  });
  EXPECT_EQ(a_.Scan(path), 0);
  TMPEGAudio::SetPumpMessages({});
  EXPECT_EQ(pumps, 10);
  EXPECT_EQ(nested, -1);
  EXPECT_EQ(a_.info().FileName, path.string());
  EXPECT_EQ(a_.analyser.FirstFrameOffset, 3000);
}

// A pump that asks the scan to end (the window closes) ends it at once:
// no second search over the whole file behind a tag, no error box, and a
// failure the caller drops. The next scan runs as usual.
TEST_F(ScanTest, PumpThatAsksToEndStopsTheScanWithoutTheErrorCallback) {
  Bytes plain(3000, 0);
  Append(plain, CbrStream(5));
  Bytes tagged = testing::Id3v2Tag(2000);
  Append(tagged, Bytes(3000, 0));  // no pair behind the tag: a whole-file search would follow
  for (const Bytes& bytes : {plain, tagged}) {
    const auto path = Write(bytes);
    int pumps = 0;
    TMPEGAudio::SetPumpMessages([&] {
      ++pumps;
      return false;
    });
    EXPECT_EQ(a_.Scan(path), -1);
    TMPEGAudio::SetPumpMessages({});
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(a_.callback_calls, 0);
    EXPECT_FALSE(a_.analyser.IsScanning());
  }
  EXPECT_EQ(a_.Scan(Write(plain)), 0);
}

TEST(DefaultCallbackTest, NewAnalysersTakeTheInstalledDefault) {
  int calls = 0;
  TMPEGAudio::SetDefaultErrorCallback([&calls](const AudioFileInfo&) -> std::uint16_t {
    ++calls;
    return kAnswerCancel;
  });
  TMPEGAudio analyser;
  TMPEGAudio::SetDefaultErrorCallback({});
  analyser.SetFileName("/no/such/song.mp3");
  EXPECT_EQ(calls, 1);
}

TEST(ResetDataTest, DefaultsOfTheRecord) {
  TMPEGAudio analyser;
  EXPECT_EQ(analyser.Info.TagHeader, "");  // all zero before the first scan
  analyser.ResetData();
  EXPECT_EQ(analyser.Info.TagHeader, "BAD");
  EXPECT_EQ(analyser.Info.Comment, "[notag]");
  EXPECT_EQ(analyser.Info.Genre, 255);
  EXPECT_EQ(analyser.ShortFileName(), "Error converting long filename to short.");
  EXPECT_EQ(analyser.FormattedText, "");
}

}  // namespace
}  // namespace spinvert
