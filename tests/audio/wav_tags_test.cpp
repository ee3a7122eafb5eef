// Tags carried into WAV files: the LIST/INFO and "id3 " chunks after the
// samples in each container the writer makes, read back by TagLib, ffprobe
// and mutagen, with the samples and the bare file left as they were.
#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/wavfile.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/wav_tags.h"
#include "audio/wav_writer.h"
#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using audio::WavTags;
using audio::WavWriter;
using testing::Bytes;

// Checks tags from the rendered chunk bytes up to a WAV made by the whole engine. FullTags or
// TitleOnly supplies the tags, WriteWav sends them with patterned samples through a WavWriter, and
// the result is read back by ReadWav, by TagLib or by outside programs. The writer takes its RIFF
// size limit as an argument, so a limit of a few thousand bytes brings on RF64 with a tiny file,
// while this constant is the real limit. The last two tests cover a full disk and tags that must
// not carry over to the next output.
constexpr std::uint64_t kRiffFull = audio::kRiffDataLimit;

// A cover of `size` bytes that starts like a JPEG file.
std::vector<unsigned char> Cover(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  // The product alone repeats every 256 bytes; adding i >> 9 shifts the pattern every 512, so a
  // misplaced block shows. Byte 512 is 1 where byte 256 is 0.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
  const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
  // Four bytes are overwritten, so `size` must be at least 4.
  std::copy(std::begin(jpeg), std::end(jpeg), bytes.begin());
  return bytes;
}

// Every field, in text beyond ISO-8859-1, and a cover of `cover_size`.
WavTags FullTags(std::size_t cover_size = 0) {
  WavTags tags;
  tags.title = "Grüße aus der Schweiz (Live at Montreux)";
  tags.artist = "Björk & 坂本龍一";
  tags.album = "Café Tacvba – 夜";
  tags.album_artist = "Various Artists";
  tags.year = "2024";
  tags.genre = "Electronic";
  tags.comment = "é ü 日本語";
  tags.track = 3;
  tags.track_total = 12;
  tags.disc = 1;
  tags.disc_total = 2;
  // With no cover the MIME type stays empty too, so the tags hold text and numbers alone.
  if (cover_size > 0) {
    tags.picture_mime = "image/jpeg";
    tags.picture = Cover(cover_size);
  }
  return tags;
}

// The smallest tags used here. Their INFO list is 16 bytes: "INFO", "INAM", a four-byte size and
// "Odd" with its NUL.
WavTags TitleOnly() {
  WavTags tags;
  tags.title = "Odd";  // an odd INFO value: "Odd\0" is even, the id3 chunk may not be
  return tags;
}

// The outcome of WriteWav. An empty `error` means that every step up to Commit succeeded;
// `samples` stays empty if Create failed.
struct WrittenTags {
  std::string error;
  Bytes samples;  // what was given to Write, as little-endian bytes
};

// Writes `sample_count` patterned samples and commits them, stopping at the first step that
// reports an error. `limit` is in bytes, while `sample_count` counts the samples of all channels
// together: 5000 in stereo are 2500 frames or 10000 bytes.
WrittenTags WriteWav(const fs::path& path, std::uint64_t limit, int rate, int channels,
                     std::size_t sample_count, WavWriter::Format format, const WavTags& tags) {
  WavWriter writer(limit);
  // The tags are handed over before Create, although their chunks end up behind the samples.
  writer.SetTags(tags);
  WrittenTags result;
  result.error = writer.Create(path.string(), rate, channels, format).text();
  if (!result.error.empty()) return result;
  const std::vector<std::int16_t> samples = testing::SamplePattern(sample_count);
  // Several flushes, so a change of container happens part-way.
  for (std::size_t at = 0; at < samples.size() && result.error.empty(); at += 2000) {
    // The last block is shorter: 5000 samples go out as 2000, 2000 and 1000. With a limit of 4000
    // bytes the first block fills it exactly and the second goes past it.
    const std::size_t count = std::min<std::size_t>(2000, samples.size() - at);
    result.error = writer.Write(samples.data() + at, count).text();
    if (result.error.empty()) result.error = writer.Flush().text();
  }
  if (result.error.empty()) result.error = writer.Commit().text();
  result.samples = testing::LittleEndian(samples);
  return result;
}

// The chunk ids and bodies of RenderWavTagChunks' bytes.
std::vector<std::pair<std::string, Bytes>> Chunks(const std::vector<unsigned char>& bytes) {
  // Steps from header to header: a four-byte id, a little-endian size, then the body. The size is
  // used as it stands, so the input must consist of whole chunks.
  std::vector<std::pair<std::string, Bytes>> chunks;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    const std::uint32_t size = testing::Le32(Bytes(bytes.begin(), bytes.end()), at + 4);
    chunks.emplace_back(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                        Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + size)));
    // The size field leaves out the pad byte, so an odd body takes one more: 7 bytes advance by 8
    // + 7 + 1 = 16.
    at += 8 + size + (size & 1);
  }
  return chunks;
}

// --- the chunks themselves -----------------------------------------------------

TEST(WavTagChunks, InfoValuesAreNulTerminatedUtf8PaddedToEvenSizes) {
  WavTags tags;
  tags.title = "Grüße";  // 7 bytes of UTF-8, 8 with the NUL
  tags.artist = "坂本";  // 6 bytes, 7 with the NUL, then a pad byte
  tags.track = 3;
  tags.track_total = 12;
  const std::vector<unsigned char> bytes = audio::RenderWavTagChunks(tags);
  const auto chunks = Chunks(bytes);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].first, "LIST");
  EXPECT_EQ(chunks[1].first, "id3 ");
  const std::string list(chunks[0].second.begin(), chunks[0].second.end());
  // The explicit lengths keep the zero bytes, at which a plain literal would end. Each size counts
  // the NUL but not the padding, so the artist has size 7 and is followed by two zeros, one NUL
  // and one pad byte. The track number appears under both ITRK and IPRT, without the total.
  const std::string expected = std::string("INFO") + "INAM" + std::string("\x08\0\0\0", 4) +
                               "Grüße" + std::string(1, '\0') + "IART" +
                               std::string("\x07\0\0\0", 4) + "坂本" + std::string(2, '\0') +
                               "ITRK" + std::string("\x02\0\0\0", 4) + "3" + std::string(1, '\0') +
                               "IPRT" + std::string("\x02\0\0\0", 4) + "3" + std::string(1, '\0');
  EXPECT_EQ(list, expected);
  // The byte after "ID3" is the major version, so this is an ID3v2.4 tag.
  EXPECT_EQ(std::string(chunks[1].second.begin(), chunks[1].second.begin() + 4),
            std::string("ID3\x04", 4));
}

TEST(WavTagChunks, EmptyTagsGiveNoChunksAndACoverAloneNoInfoList) {
  EXPECT_TRUE(audio::RenderWavTagChunks(WavTags{}).empty());
  WavTags cover_only;
  // INFO has no field for a picture, so the LIST chunk is left out and not written empty.
  cover_only.picture = Cover(100);
  const auto chunks = Chunks(audio::RenderWavTagChunks(cover_only));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].first, "id3 ");
}

// --- the containers ----------------------------------------------------------

enum class Tags { kFull, kTitleOnly };

// One file to write and what it must look like. The first fields feed WriteWav, the last three are
// the expected result.
struct TagsContainerCase {
  const char* name;
  std::uint64_t limit;  // 0: the sample bytes plus the tag bytes plus `slack`
  // Used when `limit` is 0: at 0 samples and tags fit exactly, at -1 they are one byte too long.
  std::int64_t slack;
  int rate;
  int channels;
  std::size_t sample_count;
  WavWriter::Format format;
  Tags tags;
  const char* riff;   // "RIFF" or "RF64"
  bool tags_written;  // false: the file is the bare file byte for byte
  bool plain_header;  // the 44-byte PCM header
};

// GoogleTest finds this by argument lookup and prints the case name in place of the struct's raw
// bytes.
void PrintTo(const TagsContainerCase& c, std::ostream* os) {
  *os << c.name;
}

class WavTagsContainerTest : public ::testing::TestWithParam<TagsContainerCase> {
 protected:
  // GoogleTest builds a new fixture for each case, so the fixed file names below do not collide.
  testing::TempDir dir_;
};

// Writes the same samples twice under the same limit, with and without tags, and compares the two.
// The tagged file must hold the same sample bytes and end with exactly the bytes
// RenderWavTagChunks gives.
TEST_P(WavTagsContainerTest, AppendsTheTagsAfterTheSamplesOrLeavesTheFileBare) {
  const TagsContainerCase& c = GetParam();
  const WavTags tags = c.tags == Tags::kFull ? FullTags(2000) : TitleOnly();
  const std::vector<unsigned char> chunks = audio::RenderWavTagChunks(tags);
  // Two bytes per sample as passed to Write. The CD audio case may store another amount, but it
  // names its own limit, so this figure is not used there.
  const std::uint64_t data_bytes = c.sample_count * 2;
  // The sum is made signed so that a slack of -1 subtracts. For 5000 samples that gives 9999 plus
  // the size of the chunks.
  const std::uint64_t limit =
      c.limit != 0 ? c.limit
                   : static_cast<std::uint64_t>(
                         static_cast<std::int64_t>(data_bytes + chunks.size()) + c.slack);

  const fs::path tagged = dir_ / "tagged.wav";
  const fs::path bare = dir_ / "bare.wav";
  const WrittenTags with =
      WriteWav(tagged, limit, c.rate, c.channels, c.sample_count, c.format, tags);
  ASSERT_EQ(with.error, "");
  // The same samples without tags.
  ASSERT_EQ(WriteWav(bare, limit, c.rate, c.channels, c.sample_count, c.format, {}).error, "");

  const testing::WavContents wav = testing::ReadWav(tagged);
  const testing::WavContents bare_wav = testing::ReadWav(bare);
  EXPECT_EQ(wav.riff, c.riff);
  EXPECT_TRUE(wav.sizes_agree);
  // The sample bytes are compared and not the files, as the containers may differ: with slack -1
  // the tags push one file into RF64 while the bare samples still fit.
  EXPECT_TRUE(wav.data == bare_wav.data) << "the samples differ from the bare file's";
  // CD audio may be converted on the way, so there the bare file is the sole reference.
  if (c.format == WavWriter::Format::kAsWritten) {
    EXPECT_TRUE(wav.data == with.samples);
  }
  const Bytes file = testing::ReadFileBytes(tagged);
  if (c.tags_written) {
    // Needed before the subtraction from end(), which would otherwise reach in front of the first
    // byte.
    ASSERT_GE(file.size(), chunks.size());
    EXPECT_TRUE(Bytes(file.end() - static_cast<std::ptrdiff_t>(chunks.size()), file.end()) ==
                Bytes(chunks.begin(), chunks.end()))
        << "the file does not end with the tag chunks";
    ASSERT_EQ(wav.trailing.size(), 2u);
    EXPECT_EQ(wav.trailing.front().first, "LIST");
    EXPECT_EQ(wav.trailing.back().first, "id3 ");
  } else {
    EXPECT_TRUE(file == testing::ReadFileBytes(bare)) << "not the bare file";
  }
  if (c.plain_header) {
    // RIFF header 12 bytes, "fmt " chunk 8 + 16: the data id sits at 36, its size at 40 and the
    // samples start at 44.
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(testing::Le32(file, 40), wav.data.size());
  }
  // libsndfile reads every sample back through the sizes the header holds.
  const std::optional<audio::WavFacts> facts = audio::ReadWavFacts(tagged.string());
  ASSERT_TRUE(facts.has_value());
  // Tag bytes counted as audio would make this number larger than the bare file's.
  EXPECT_EQ(facts->frames, bare_wav.frames());
}

// The cases vary one thing at a time: odd sizes, the CD format, and the limit met exactly, missed
// by a byte, or passed by the samples alone (18000 bytes against 4000). The names become part of
// the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Containers, WavTagsContainerTest,
    ::testing::Values(
        TagsContainerCase{"PlainRiffKeepsThe44ByteHeader", kRiffFull, 0, 22050, 2, 6000,
                          WavWriter::Format::kAsWritten, Tags::kFull, "RIFF", true, true},
        TagsContainerCase{"OddSizedTagsInRiff", kRiffFull, 0, 22050, 1, 3001,
                          WavWriter::Format::kAsWritten, Tags::kTitleOnly, "RIFF", true, true},
        TagsContainerCase{"CdAudioFileCarriesTags", kRiffFull, 0, 22050, 1, 2205,
                          WavWriter::Format::kCdAudio, Tags::kFull, "RIFF", true, true},
        // Samples and tags that just fit stay RIFF; one byte more and the
        // samples move into RF64, whose ds64 size covers the tags.
        TagsContainerCase{"SamplesAndTagsExactlyAtTheLimitStayRiff", 0, 0, 22050, 2, 5000,
                          WavWriter::Format::kAsWritten, Tags::kFull, "RIFF", true, true},
        TagsContainerCase{"TagsThatPassTheLimitTurnTheFileIntoRf64", 0, -1, 22050, 2, 5000,
                          WavWriter::Format::kAsWritten, Tags::kFull, "RF64", true, false},
        TagsContainerCase{"SamplesPastTheLimitInRf64", 4000, 0, 22050, 2, 9000,
                          WavWriter::Format::kAsWritten, Tags::kTitleOnly, "RF64", true, false}),
    [](const ::testing::TestParamInfo<TagsContainerCase>& info) { return info.param.name; });

// --- other readers -----------------------------------------------------------

// What other readers see in the WAV, as `key=value` lines: ffprobe's format
// tags, mediainfo's general fields, mutagen's ID3 frames, and whether
// Python's wave module and sox read exactly the expected samples.
std::map<std::string, std::string> ReadWithPeers(const fs::path& wav, const Bytes& samples,
                                                 const testing::TempDir& dir) {
  // The expected samples go through a file, which the script reads back to compare with what wave
  // and sox deliver.
  const fs::path raw = dir / "expected.raw";
  testing::WriteFileBytes(raw, samples);
  // A failing ffprobe, mediainfo or sox raises through check=True and ends the script with an
  // error. Failures of mutagen and wave are caught and printed as python.error, so that an RF64
  // file still reaches sox; for a RIFF file the missing keys then fail the caller's comparison.
  const char* script = R"(import json, subprocess, sys, wave
import mutagen.wave
path, raw = sys.argv[1], open(sys.argv[2], "rb").read()
probe = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-of", "json", path],
                       capture_output=True, check=True)
for key, value in json.loads(probe.stdout)["format"].get("tags", {}).items():
    print(f"ffprobe.{key.lower()}={value}")
info = subprocess.run(["mediainfo", "--Output=JSON", path], capture_output=True, check=True)
for key, value in json.loads(info.stdout)["media"]["track"][0].items():
    print(f"mediainfo.{key}={value}")
try:  # neither mutagen nor wave reads RF64
    tags = mutagen.wave.WAVE(path).tags
    for key in ("TIT2", "TPE1", "TALB", "TPE2", "TDRC", "TCON", "TRCK", "TPOS"):
        if key in tags:
            print(f"mutagen.{key}={tags[key].text[0]}")
    for frame in tags.getall("COMM"):
        print(f"mutagen.COMM={frame.text[0]}")
    for frame in tags.getall("APIC"):
        print(f"mutagen.APIC={frame.mime} {int(frame.type)} {len(frame.data)}")
    with wave.open(path) as reader:
        print(f"wave.same={reader.readframes(reader.getnframes()) == raw}")
except Exception as error:
    print(f"python.error={error}")
sox = subprocess.run(["sox", path, "-t", "raw", "-"], capture_output=True, check=True)
print(f"sox.same={sox.stdout == raw}")
)";
  std::string out;
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. On
  // failure the script's output is shown.
  EXPECT_EQ(testing::RunPython(
                script, testing::ShellQuote(wav.string()) + " " + testing::ShellQuote(raw.string()),
                dir, &out),
            0)
      << out;
  return testing::KeyValueLines(out);
}

std::string Utf8(const TagLib::String& text) {
  // `true` asks for UTF-8; without it the text would come out as Latin-1 and the umlauts and
  // Japanese would not match.
  return text.to8Bit(true);
}

struct ReaderCase {
  const char* name;
  WavWriter::Format format;
  int rate;
  int channels;
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
  *os << c.name;
}

class WavTagsReadersTest : public ::testing::TestWithParam<ReaderCase> {
 protected:
  testing::TempDir dir_;
};

// Every field with UTF-8 text and a 500 KB cover, as TagLib, ffprobe,
// mediainfo and mutagen read them; wave and sox still read the samples
// exactly.
TEST_P(WavTagsReadersTest, ReadBackByTagLibFfprobeMediainfoAndMutagen) {
  const ReaderCase& c = GetParam();
  const WavTags tags = FullTags(500 * 1024);
  const fs::path path = dir_ / "song.wav";
  const WrittenTags written = WriteWav(path, kRiffFull, c.rate, c.channels, 44100, c.format, tags);
  ASSERT_EQ(written.error, "");
  // What the file holds, not what was written, is the reference for the peers, because the CD
  // format may change the samples. For kAsWritten the two must agree.
  const Bytes samples = testing::ReadWav(path).data;
  if (c.format == WavWriter::Format::kAsWritten) {
    ASSERT_TRUE(samples == written.samples);
  }

  {
    // The enclosing block closes the file before the other programs open it. `false` skips the
    // audio properties, as just the tags are examined.
    TagLib::RIFF::WAV::File file(path.c_str(), false);
    ASSERT_TRUE(file.isValid());
    // Asked first, because TagLib hands out a tag object even when the file has none, and the
    // checks below would then report wrong text instead of a missing chunk.
    ASSERT_TRUE(file.hasInfoTag());
    ASSERT_TRUE(file.hasID3v2Tag());
    const TagLib::RIFF::Info::Tag* info = file.InfoTag();
    EXPECT_EQ(Utf8(info->title()), tags.title);
    EXPECT_EQ(Utf8(info->artist()), tags.artist);
    EXPECT_EQ(Utf8(info->album()), tags.album);
    EXPECT_EQ(Utf8(info->genre()), tags.genre);
    EXPECT_EQ(Utf8(info->comment()), tags.comment);
    EXPECT_EQ(info->year(), 2024u);
    EXPECT_EQ(info->track(), 3u);
    const TagLib::ID3v2::Tag* id3 = file.ID3v2Tag();
    EXPECT_EQ(id3->header()->majorVersion(), 4u);
    EXPECT_EQ(Utf8(id3->title()), tags.title);
    EXPECT_EQ(Utf8(id3->artist()), tags.artist);
    EXPECT_EQ(Utf8(id3->album()), tags.album);
    EXPECT_EQ(Utf8(id3->comment()), tags.comment);
    EXPECT_EQ(id3->track(), 3u);
    const TagLib::ID3v2::FrameList pictures = id3->frameListMap()["APIC"];
    ASSERT_EQ(pictures.size(), 1u);
    // The frame map holds pointers to the base class, hence the cast. The frames belong to `file`
    // and live no longer than it does.
    const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    EXPECT_EQ(Utf8(picture->mimeType()), "image/jpeg");
    EXPECT_TRUE(picture->picture() ==
                TagLib::ByteVector(reinterpret_cast<const char*>(tags.picture.data()),
                                   static_cast<unsigned>(tags.picture.size())));
  }

  // Not const, because the lookup with [] below inserts an empty string for a key no program
  // reported; the comparison then fails with that key's name.
  std::map<std::string, std::string> peers = ReadWithPeers(path, samples, dir_);
  const std::map<std::string, std::string> expected = {
      {"ffprobe.title", tags.title},
      {"ffprobe.artist", tags.artist},
      {"ffprobe.album", tags.album},
      {"ffprobe.date", tags.year},
      {"ffprobe.genre", tags.genre},
      {"ffprobe.comment", tags.comment},
      {"ffprobe.track", "3"},  // INFO's ITRK, read before the id3 chunk's "3/12"
      // mediainfo (23.04) reads INFO text as ISO-8859-1, as it does in
      // ffmpeg's files, so the title is left out; the rest is the id3 chunk's.
      {"mediainfo.Performer", tags.artist},
      {"mediainfo.Album", tags.album},
      {"mediainfo.Track_Position", "3"},
      {"mediainfo.Track_Position_Total", "12"},
      {"mediainfo.Cover", "Yes"},
      {"mutagen.TIT2", tags.title},
      {"mutagen.TPE1", tags.artist},
      {"mutagen.TALB", tags.album},
      {"mutagen.TPE2", tags.album_artist},
      {"mutagen.TDRC", tags.year},
      {"mutagen.TCON", tags.genre},
      {"mutagen.TRCK", "3/12"},
      {"mutagen.TPOS", "1/2"},
      {"mutagen.COMM", tags.comment},
      {"mutagen.APIC", "image/jpeg 3 " + std::to_string(500 * 1024)},
      {"wave.same", "True"},
      {"sox.same", "True"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(peers[key], value) << key;
}

// One case keeps stereo samples as given, the other starts from 22050 Hz mono and asks for CD
// audio.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavTagsReadersTest,
    ::testing::Values(ReaderCase{"AsWritten", WavWriter::Format::kAsWritten, 44100, 2},
                      ReaderCase{"CdAudioFromMono22k", WavWriter::Format::kCdAudio, 22050, 1}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// ffprobe finds the tags behind the samples of an RF64 file too.
TEST(WavTagsRf64, FfprobeReadsTagsAfterRf64Samples) {
  testing::TempDir dir;
  const fs::path path = dir / "long.wav";
  const WavTags tags = FullTags();
  // 9000 samples are 18000 bytes, well past the limit of 4000, so the samples alone need RF64.
  ASSERT_EQ(WriteWav(path, 4000, 22050, 2, 9000, WavWriter::Format::kAsWritten, tags).error, "");
  // Without this check a file that stayed RIFF would pass and prove nothing about RF64.
  ASSERT_EQ(testing::ReadWav(path).riff, "RF64");
  // The mutagen and wave lines are not expected here, as neither reads RF64.
  std::map<std::string, std::string> peers = ReadWithPeers(path, testing::ReadWav(path).data, dir);
  EXPECT_EQ(peers["ffprobe.title"], tags.title);
  EXPECT_EQ(peers["ffprobe.artist"], tags.artist);
  EXPECT_EQ(peers["sox.same"], "True");
}

// --- failures and the engine -------------------------------------------------

// A disk with room for the samples but not for a 500 KB cover: the commit
// fails with the system's reason and leaves neither the part file nor a
// final file.
TEST(WavTagsDiskFull, TagsThatDoNotFitRemoveThePartFile) {
  testing::TempDir dir;
  const fs::path out = dir / "out";
  // The directory must exist before the small disk can be mounted on it.
  fs::create_directory(out);
  // 256 KB take the 100000 bytes of samples, but not the cover of 512000 as well. `mount` is
  // declared after `dir` and so is destroyed before it.
  testing::TestMount mount = testing::TestMount::Tmpfs(out, "size=256k");
  if (!mount.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as a full disk";
  const fs::path path = out / "song.wav";
  WavWriter writer;
  writer.SetTags(FullTags(500 * 1024));
  ASSERT_EQ(writer.Create(path.string(), 22050, 2).text(), "");
  const std::vector<std::int16_t> samples = testing::SamplePattern(50000);  // 100 KB
  // The samples must go in without an error, so that the tags are what fills the disk and Commit
  // is what reports it.
  ASSERT_EQ(writer.Write(samples.data(), samples.size()).text(), "");
  const std::string error = writer.Commit().text();
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  // The message has to name the file the caller asked for.
  EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(out)) << "a file is left behind";
}

// Lets the test thread wait for the engine. The callbacks and the readers share one mutex, which
// guards both the count and the error list.
class TagsListener : public audio::EngineListener {
 public:
  void OnNotifyPlayerState(int state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state == audio::kStateInputEnded) ++ended_;
    // Sent for every state, not just for an ended input; the waiter checks the count again and
    // goes back to sleep if it is too low.
    changed_.notify_all();
  }
  void OnNotifyError(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(message);
  }
  // `count` is a total since the listener was made, so the second song waits for 2. An end that
  // came before the call is not lost, and after 60 seconds without enough ends the result is
  // false.
  bool WaitForEnds(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_ >= count; });
  }
  std::vector<std::string> errors() {
    // Returns a copy made under the lock, so the caller can read it while further errors arrive.
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ended_ = 0;
  std::vector<std::string> errors_;
};

// The tags given with OutputOpen go into that output only: the next output
// opened without them is the bare file, with the same samples.
TEST(WavTagsEngine, TagsGoWithTheirOutputOnly) {
  testing::TempDir dir;
  const fs::path input = dir.Copy("mpeg1-l3-cbr128-crc.mp3");
  const WavTags tags = FullTags(1000);
  // Declared outside the block so that it outlives the engine, which keeps calling it until it is
  // destroyed.
  TagsListener listener;
  {
    audio::AudioEngine engine(&listener, std::chrono::milliseconds(0));
    engine.SetInputName(input.string());
    engine.OutputOpen("wav:" + (dir / "tagged.wav").string(), tags);
    engine.Play();
    // The output is closed after the input has ended; closing earlier could cut the samples short.
    ASSERT_TRUE(listener.WaitForEnds(1));
    engine.OutputClose();
    engine.SetInputName(input.string());
    engine.OutputOpen("wav:" + (dir / "bare.wav").string());
    engine.Play();
    ASSERT_TRUE(listener.WaitForEnds(2));
    engine.OutputClose();
  }
  EXPECT_TRUE(listener.errors().empty());
  const testing::WavContents tagged = testing::ReadWav(dir / "tagged.wav");
  const testing::WavContents bare = testing::ReadWav(dir / "bare.wav");
  // Two empty files would also have equal data, so the samples must be there first.
  ASSERT_FALSE(bare.data.empty());
  EXPECT_TRUE(tagged.data == bare.data);
  EXPECT_TRUE(bare.trailing.empty());
  const auto chunks = Chunks(audio::RenderWavTagChunks(tags));
  // Compares ids and bodies in order, so a missing, extra or altered chunk shows.
  EXPECT_EQ(tagged.trailing, chunks);
}

}  // namespace
}  // namespace spinvert
