// spinvert-cli decode and play, run as a user would run them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/audio/wav_reader.h"
#include "tests/support/test_support.h"

// Runs the built spinvert-cli as a child process and judges it by its exit status, its output and
// the files it leaves in a temporary folder. Cli runs a command to its end and hands back both
// streams. StartCli returns while the child still runs, so a test can poll the output folder with
// FolderEntries, send a signal, wait for the child and only then read the log and the folder.
// Children started through posix_spawn get the test's own environment from this variable.
extern char** environ;

namespace spinvert {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

testing::CliResult Cli(const std::string& args, const testing::TempDir& dir) {
  return testing::RunCli(args, dir);
}

// The entries of `folder` but the decode's record of sources.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  // Directory order is unspecified, hence the sort. A folder that does not exist makes the
  // iterator throw, so callers that poll for one check fs::exists first.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Only that exact name is left out. Other hidden files, such as ".stream.wav.<pid>-0.part",
    // stay in the list, and the interrupt and kill tests rely on seeing them.
    if (entry.path().filename() != ".spinvert-sources") names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Writes a song of about an hour (the middle frames of a fixture over and
// over) that keeps an export busy long enough to be interrupted or killed.
fs::path LongSong(const fs::path& path) {
  const testing::Bytes song =
      testing::ReadFileBytes(testing::DataPath("mpeg1-l3-cbr128-stereo-id3v1.mp3"));
  // The first 4170 bytes are kept once and the next 4170 are repeated 4000 times, giving 4001 *
  // 4170 = 16,684,170 bytes. The fixture must hold at least 8340 bytes for these iterators to be
  // valid.
  testing::Bytes long_song(song.begin(), song.begin() + 4170);
  for (int i = 0; i < 4000; ++i) {
    long_song.insert(long_song.end(), song.begin() + 4170, song.begin() + 8340);  // ten frames
  }
  testing::WriteFileBytes(path, long_song);
  return path;
}

// Starts spinvert-cli with `args` (after the program) in the background,
// stdout and stderr going to `log`; 0 when it could not start.
pid_t StartCli(const std::vector<std::string>& args, const std::string& log) {
  // argv points into these strings, so the pointers are taken only after the vector is full
  // (growth could move the strings), and the vector has to live until posix_spawn returns.
  std::vector<std::string> all{testing::BinPath("spinvert-cli").string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order they are added: descriptor 1 is opened on the log first, then 2
  // becomes a copy of it. Sharing one open file gives both streams one offset, so they do not
  // overwrite each other. O_TRUNC lets a test reuse the same log path for several runs.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawn returns an error number and leaves pid unspecified on failure, so it is set back
  // to 0. On success the caller has to reap the child with waitpid.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

class DecodeCliTest : public ::testing::Test {
 protected:
  // Creates the parent folders first, so `as` may be nested ("a/Song.mp3"), and one fixture can be
  // copied under several names.
  fs::path Song(const std::string& fixture, const std::string& as) {
    fs::create_directories((dir_ / as).parent_path());
    return dir_.Copy(fixture, as);
  }
  testing::TempDir dir_;
};

TEST_F(DecodeCliTest, SameFileNamesAreNumberedAndPlaylistsAreRead) {
  Song("mpeg1-l3-cbr128-crc.mp3", "a/Song.mp3");
  Song("mpeg2-l3-cbr64-stereo-22k.mp3", "b/Song.mp3");
  Song("mpeg1-l2-cbr192-stereo-48k.mp2", "lists/Earth, Wind & Fire/Tune.mp2");
  Song("mpeg1-l3-cbr64-mono-notag.mp3", "c/Song.MP3");
  // The list combines a byte order mark, # lines, a blank line, a path relative to the list's own
  // folder and an absolute path behind "3,". The four files expected below need that number to be
  // dropped, while the comma inside "Earth, Wind & Fire" stays part of the path.
  const std::string list =
      "\xEF\xBB\xBF#EXTM3U\n#EXTINF:2,Tune\nEarth, Wind & Fire/Tune.mp2\n\n3," +
      (dir_ / "c/Song.MP3").string() + "\n";
  testing::WriteFileBytes(dir_ / "lists/list.m3u", testing::Bytes(list.begin(), list.end()));

  const fs::path out = dir_ / "out";
  const testing::CliResult run = Cli("decode -q -j 2 -o " + ShellQuote(out.string()) + " " +
                                         ShellQuote((dir_ / "a/Song.mp3").string()) + " " +
                                         ShellQuote((dir_ / "b/Song.mp3").string()) + " " +
                                         ShellQuote((dir_ / "lists/list.m3u").string()),
                                     dir_);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(FolderEntries(out),
            (std::vector<std::string>{"Song (2).wav", "Song (3).wav", "Song.wav", "Tune.wav"}));
  // In input order: the first Song.mp3 keeps the plain name.
  EXPECT_EQ(testing::ReadWav(out / "Song.wav").rate, 44100u);
  // The fixtures differ in sample rate or channel count, so the WAV format tells which source got
  // which number: 22050 Hz is b/Song.mp3, and the mono one is c/Song.MP3 from the playlist.
  EXPECT_EQ(testing::ReadWav(out / "Song (2).wav").rate, 22050u);
  EXPECT_EQ(testing::ReadWav(out / "Song (3).wav").channels, 1);
  EXPECT_EQ(testing::ReadWav(out / "Tune.wav").rate, 48000u);
  // One line per finished file on stdout, and the summary on stderr.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;
  EXPECT_NE(run.err.find("Wrote 4 of 4 files to " + out.string()), std::string::npos) << run.err;
}

TEST_F(DecodeCliTest, FailuresAreNamedAndTheRestIsWritten) {
  const fs::path good = Song("mpeg1-l3-cbr128-crc.mp3", "good.mp3");
  // The name passes for a song but 5000 letters hold no MPEG frame, so this input can only be
  // refused for its content.
  testing::WriteFileBytes(dir_ / "text.mp3", testing::Bytes(5000, 'x'));
  const fs::path out = dir_ / "out";
  const testing::CliResult run =
      Cli("decode -o " + ShellQuote(out.string()) + " " + ShellQuote(good.string()) + " " +
              ShellQuote((dir_ / "text.mp3").string()) + " " +
              ShellQuote((dir_ / "missing.mp3").string()) + " " +
              ShellQuote((dir_ / "notes.txt").string()),
          dir_);
  // One failed input is enough for status 1, although good.wav is still written.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"good.wav"}));
  // The total counts every input, including those refused: 1 written and 3 failed make 4.
  EXPECT_NE(run.err.find("Wrote 1 of 4 files"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Failed (3):"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("text.mp3\" is not an MPEG audio file"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("missing.mp3\": No such file or directory"), std::string::npos) << run.err;
  // Neither missing.mp3 nor notes.txt exists, yet the messages differ: notes.txt is turned down
  // for its name, not for being absent.
  EXPECT_NE(run.err.find("notes.txt: not a song"), std::string::npos) << run.err;
}

TEST_F(DecodeCliTest, TruncatedSongIsWrittenAndCountedWithDamage) {
  const fs::path whole = Song("mpeg1-l3-cbr128-stereo-id3v1.mp3", "whole.mp3");
  const fs::path cut = Song("mpeg1-l3-cbr128-stereo-id3v1.mp3", "cut.mp3");
  // A sixth of the file still holds frames to decode, so the song counts as written and the status
  // stays 0; only the warning and the damage count tell of the loss.
  fs::resize_file(cut, fs::file_size(cut) / 6);
  const fs::path out = dir_ / "out";
  const testing::CliResult run =
      Cli("decode -q -j 1 -o " + ShellQuote(out.string()) + " " + ShellQuote(whole.string()) + " " +
              ShellQuote(cut.string()),
          dir_);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"cut.wav", "whole.wav"}));
  EXPECT_NE(run.err.find("warning: \"" + cut.string() + "\" ends early"), std::string::npos)
      << run.err;
  // whole.mp3 is the control: an intact copy of the same fixture must not be named on stderr.
  EXPECT_EQ(run.err.find("whole.mp3"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Wrote 2 of 2 files"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; 1 with damage."), std::string::npos) << run.err;
}

// Layer II frames whose joint-stereo bound lies past their last subband make
// libmpg123 print a line on stderr each, whatever it is told; the export
// keeps stderr to its own texts and writes the same samples as mpg123.
TEST_F(DecodeCliTest, DecoderChatterStaysOffStderr) {
  // MPEG-1 Layer II, 64 kbit/s, 48 kHz, joint stereo with bound 16 (the
  // table for 32 kbit/s a channel has 8 subbands); silent bodies.
  testing::Bytes frame{0xFF, 0xFD, 0x44, 0x70};
  // A Layer II frame has 144 * bit rate / sample rate bytes: 144 * 64000 / 48000 = 192, without
  // padding. resize fills the 188 bytes after the header with zeros.
  frame.resize(192);
  testing::Bytes song;
  for (int i = 0; i < 50; ++i) song.insert(song.end(), frame.begin(), frame.end());
  const fs::path path = dir_ / "bound.mp2";
  testing::WriteFileBytes(path, song);

  std::string mpg123_err;
  // The order of the redirections matters: stderr is first pointed at the captured output, then
  // stdout alone is discarded. The other way round, both would be lost.
  testing::RunCommand("mpg123 -q -w " + ShellQuote((dir_ / "mpg123.wav").string()) + " " +
                          ShellQuote(path.string()) + " 2>&1 >/dev/null",
                      &mpg123_err);
  // Without this the check for a quiet stderr below could pass merely because the library had
  // nothing to say.
  ASSERT_NE(mpg123_err.find("Truncating stereo boundary"), std::string::npos)
      << "the song no longer makes libmpg123 talk: " << mpg123_err;

  const fs::path out = dir_ / "out";
  const testing::CliResult run =
      Cli("decode -j 1 -o " + ShellQuote(out.string()) + " " + ShellQuote(path.string()), dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("Truncating"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Wrote 1 of 1 file"), std::string::npos) << run.err;
  const testing::WavContents wav = testing::ReadWav(out / "bound.wav");
  // Each Layer II frame decodes to 1152 samples per channel, so no frame was dropped: 50 * 1152 =
  // 57,600.
  EXPECT_EQ(wav.frames(), 50 * 1152);
  EXPECT_EQ(wav.data, testing::ReadWav(dir_ / "mpg123.wav").data);
}

// One command line and its expected outcome. `args` goes to the shell as it stands, and `name`
// also becomes the test's name, so it may hold only letters, digits and underscores.
struct UsageCase {
  const char* name;
  const char* args;
  int status;
  const char* text;  // expected on stdout for 0, on stderr for 2
};

void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes the temporary folder from DecodeCliTest and adds only the parameter interface;
// TestWithParam would bring in a second ::testing::Test base.
class DecodeUsageTest : public DecodeCliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(DecodeUsageTest, ExitStatusAndMessage) {
  const testing::CliResult run = Cli(GetParam().args, dir_);
  EXPECT_EQ(run.status, GetParam().status);
  // The stream is chosen by the expected status, so help printed on stderr, or a usage error
  // printed on stdout, fails the test.
  const std::string& text = GetParam().status == 0 ? run.out : run.err;
  EXPECT_NE(text.find(GetParam().text), std::string::npos) << text;
}

// No case creates the songs it names, so status 2 with these texts means the arguments were
// refused before a missing file was reported.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DecodeUsageTest,
    ::testing::Values(UsageCase{"Help", "decode --help", 0, "Usage: spinvert-cli decode -o DIR"},
                      UsageCase{"NoOutputFolder", "decode a.mp3", 2, "no output folder"},
                      UsageCase{"NoInputs", "decode -o out", 2, "no songs or playlists"},
                      UsageCase{"ZeroJobs", "decode -j 0 -o out a.mp3", 2, "-j needs"},
                      UsageCase{"JobsNotANumber", "decode -j two -o out a.mp3", 2, "-j needs"},
                      UsageCase{"UnknownOption", "decode --fast -o out a.mp3", 2,
                                "unknown option '--fast'"},
                      UsageCase{"PlayHelp", "play --help", 0, "Usage: spinvert-cli play FILE"},
                      UsageCase{"PlayTwoSongs", "play a.mp3 b.mp3", 2, "exactly one song"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeCliTest, PlayRunsToTheEndOnTheDummyOutput) {
  const fs::path song = Song("mpeg1-l3-cbr128-crc.mp3", "song.mp3");
  EXPECT_EQ(Cli("play " + ShellQuote(song.string()), dir_).status, 0);
  const testing::CliResult missing = Cli("play " + ShellQuote((dir_ / "none.mp3").string()), dir_);
  // A song that cannot be opened gives 1, set apart from the 2 of a wrong command line.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

// Ctrl-C while a song is half decoded: the song is long enough to be still
// decoding when the signal comes.
TEST_F(DecodeCliTest, InterruptStopsCleanlyRemovesThePartialFileAndExits130) {
  const fs::path input = LongSong(dir_ / "stream.mp3");
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  // An older result under the same name: an interrupted export must leave it untouched, so the new
  // samples may not go straight into stream.wav.
  testing::WriteFileBytes(out / "stream.wav", testing::Bytes{'o', 'l', 'd'});

  const std::string log = (dir_ / "log.txt").string();
  const pid_t pid = StartCli({"decode", "-q", "-o", out.string(), input.string()}, log);
  ASSERT_NE(pid, 0);

  // Wait until the partial file exists beside the old one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The old file is one entry, so a second one means that decoding has begun. The deadline keeps a
  // child that never gets there from hanging the test.
  while (FolderEntries(out).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(FolderEntries(out).size(), 2u) << "no partial file appeared";
  ASSERT_EQ(::kill(pid, SIGINT), 0);

  int status = 0;
  // Waiting for the child's end also makes sure that its cleanup and last messages are done before
  // the log and the folder are read.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The tool has to catch the signal and exit by itself; a process killed by SIGINT would not
  // count as exited. The status checked below follows the shell convention, 128 + 2 for SIGINT.
  ASSERT_TRUE(WIFEXITED(status));
  const testing::Bytes log_bytes = testing::ReadFileBytes(log);
  const std::string log_text(log_bytes.begin(), log_bytes.end());
  EXPECT_EQ(WEXITSTATUS(status), 130) << log_text;
  EXPECT_NE(log_text.find("Interrupted: 1 song not decoded;"), std::string::npos) << log_text;
  EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"stream.wav"}));
  EXPECT_EQ(testing::ReadFileBytes(out / "stream.wav"), (testing::Bytes{'o', 'l', 'd'}));
}

// Ctrl-C at whatever moment it comes while short songs finish one after
// another on two jobs: every WAV file the run leaves is complete and
// reported ("wrote" line and the summary's count), and no part file stays.
TEST_F(DecodeCliTest, InterruptAtAnyMomentReportsEveryWavItLeaves) {
  std::vector<std::string> args{"decode", "-q", "-j", "2", "-o", (dir_ / "out").string()};
  for (int i = 0; i < 40; ++i) {
    args.push_back(Song("mpeg1-l3-cbr128-crc.mp3", "in/" + std::to_string(i) + ".mp3").string());
  }
  // The delays start once three entries exist in the folder and move the signal to different
  // points of the decoding.
  for (const int delay_ms : {0, 7, 23}) {
    SCOPED_TRACE(delay_ms);
    const fs::path out = dir_ / "out";
    // WAV files left by the previous round would be counted as this run's and then be missing from
    // its log.
    fs::remove_all(out);
    const std::string log = (dir_ / "log.txt").string();
    const pid_t pid = StartCli(args, log);
    ASSERT_NE(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The run creates the folder itself, so its existence is tested first; listing it too early
    // would throw.
    while ((!fs::exists(out) || FolderEntries(out).size() < 3) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const testing::Bytes log_bytes = testing::ReadFileBytes(log);
    const std::string log_text(log_bytes.begin(), log_bytes.end());
    ASSERT_TRUE(WIFEXITED(status)) << log_text;
    std::size_t wavs = 0;
    for (const std::string& name : FolderEntries(out)) {
      // Part files have names that begin with a dot, so a leading dot here means the interrupt
      // left one behind.
      EXPECT_NE(name.front(), '.') << "left behind: " << name;
      ++wavs;
      // The arrow before and the newline after pin the whole path, so a longer path that merely
      // contains this one does not count as its report.
      EXPECT_NE(log_text.find(" -> " + (out / name).string() + "\n"), std::string::npos)
          << name << " not reported\n"
          << log_text;
      // 44100 is the full length of the fixture in sample frames; a WAV cut off by the signal
      // would be shorter.
      EXPECT_EQ(testing::ReadWav(out / name).frames(), 44100) << name;
    }
    EXPECT_NE(log_text.find("Wrote " + std::to_string(wavs) + " of 40 files"), std::string::npos)
        << log_text;
    // The last song may be finished before the signal takes effect, so status 130 is not demanded.
    // When it comes, the two counts must add up: with 5 files written, the log says "Wrote 5 of 40
    // files" and "Interrupted: 35 song", which matches singular and plural alike.
    if (WEXITSTATUS(status) == 130) {
      EXPECT_NE(log_text.find("Interrupted: " + std::to_string(40 - wavs) + " song"),
                std::string::npos)
          << log_text;
    }
  }
}

// A run killed outright (no chance to clean up) leaves its hidden part file;
// the next export into that folder removes it, but never the part file of a
// process that still runs.
TEST_F(DecodeCliTest, NextRunRemovesThePartFileOfAKilledRun) {
  const fs::path input = LongSong(dir_ / "stream.mp3");
  const fs::path out = dir_ / "out";
  fs::create_directory(out);

  const std::string cli = testing::BinPath("spinvert-cli").string();
  std::vector<std::string> args{cli, "decode", "-q", "-o", out.string(), input.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, cli.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The folder starts empty, so the first entry is the part file. The long input keeps it from
  // being finished before the kill.
  while (FolderEntries(out).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child has been reaped by now. Until then a killed process keeps its id as a zombie and
  // could still pass for a running one.
  const std::vector<std::string> leftover = FolderEntries(out);
  ASSERT_EQ(leftover.size(), 1u) << "no partial file appeared";
  // rfind with position 0 is a prefix test: a dot, the WAV's name, and the id of the process that
  // wrote it.
  ASSERT_EQ(leftover.front().rfind(".stream.wav." + std::to_string(pid) + "-", 0), 0u)
      << leftover.front();

  // Carries the test's own process id, which is alive throughout the next run, so that run has to
  // keep it.
  const std::string live = ".other.wav." + std::to_string(::getpid()) + "-0.part";
  testing::WriteFileBytes(out / live, testing::Bytes{1});
  const fs::path next = Song("mpeg1-l3-cbr64-mono-notag.mp3", "next.mp3");
  const testing::CliResult run =
      Cli("decode -q -o " + ShellQuote(out.string()) + " " + ShellQuote(next.string()), dir_);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The leftover belongs to stream.wav, yet a run that only writes next.wav removes it: the
  // cleanup covers the folder, not just the names being written.
  EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{live, "next.wav"}));
}

TEST_F(DecodeCliTest, NamedPipeIsRefusedAtOnceWithItsNameAndReason) {
  const fs::path fifo = dir_ / "song.mp3";
  // Nothing ever opens the pipe for writing, so a plain blocking open for reading would wait
  // forever and hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path out = dir_ / "out";
  const testing::CliResult run =
      Cli("decode -q -o " + ShellQuote(out.string()) + " " + ShellQuote(fifo.string()), dir_);
  EXPECT_EQ(run.status, 1);
  const std::string all = run.out + run.err;
  EXPECT_NE(all.find(fifo.string() + "\": it is a named pipe, not a regular file"),
            std::string::npos)
      << all;
  // Both outcomes are accepted, no folder or an empty one; the first test also keeps FolderEntries
  // from throwing.
  EXPECT_TRUE(!fs::exists(out) || FolderEntries(out).empty());
}

// Junk before a VBR song: the WAV is mpg123's, gapless trim included, and
// the one warning counts the junk alone. A free-format song (no bit rate in
// its headers) is decoded and played like any other.
TEST_F(DecodeCliTest, JunkBeforeASongAndFreeFormatDecodeLikeMpg123) {
  if (testing::RunCommand("{ command -v sox && command -v lame; } >/dev/null") != 0) {
    GTEST_SKIP() << "needs sox and lame (scripts/install-deps.sh) to make the free-format song";
  }
  const testing::Bytes song =
      testing::ReadFileBytes(testing::DataPath("mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3"));
  constexpr std::ptrdiff_t kTagEnd = 327;  // the frames start after an ID3v2 tag
  testing::Bytes junk(7000);
  std::uint32_t seed = 7000;
  for (auto& b : junk) {
    // A fixed seed and 32-bit wraparound give the same junk on every run. The top byte is taken
    // because the low bits of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  // Zero bytes at the start of the junk are left out of the expected count. With this seed the
  // first byte is 242, so nothing is left out and the count is the full 7000.
  const auto skipped = std::distance(
      std::find_if(junk.begin(), junk.end(), [](std::uint8_t b) { return b != 0; }), junk.end());
  // The junk goes between the ID3v2 tag and the first frame, so the tag still opens the file.
  testing::Bytes with_junk(song.begin(), song.begin() + kTagEnd);
  with_junk.insert(with_junk.end(), junk.begin(), junk.end());
  with_junk.insert(with_junk.end(), song.begin() + kTagEnd, song.end());
  const fs::path junk_song = dir_ / "junk.mp3";
  testing::WriteFileBytes(junk_song, with_junk);
  const fs::path free_song = dir_ / "free.mp3";
  ASSERT_EQ(testing::RunCommand("cd " + ShellQuote(dir_.path().string()) +
                                " && sox -R -D -n -r 32000 -c 2 -b 16 in.wav synth 1 sine 440 "
                                "sine 660 && lame --quiet --freeformat -b 320 in.wav free.mp3"),
            0);

  const fs::path out = dir_ / "out";
  const testing::CliResult run =
      Cli("decode -q -j 1 -o " + ShellQuote(out.string()) + " " + ShellQuote(junk_song.string()) +
              " " + ShellQuote(free_song.string()),
          dir_);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("warning: \"" + junk_song.string() + "\": skipped " +
                         std::to_string(skipped) + " bytes of damaged data in 1 place\n"),
            std::string::npos)
      << run.err;
  // The free-format song must cause no warning, which also keeps the damage count at 1.
  EXPECT_EQ(run.err.find("free.mp3"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Wrote 2 of 2 files"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; 1 with damage."), std::string::npos) << run.err;
  const testing::WavContents clean = testing::Mpg123Wav(
      testing::DataPath("mpeg1-l3-vbr-v5-stereo-id3v2-id3v1.mp3"), dir_ / "clean.wav");
  // Compared with the song without junk: the junk may cost no samples. EXPECT_TRUE on == keeps a
  // failure from printing whole sample buffers.
  EXPECT_TRUE(testing::ReadWav(out / "junk.wav").data == clean.data) << "not the whole song";
  EXPECT_TRUE(testing::ReadWav(out / "junk.wav").data ==
              testing::Mpg123Wav(junk_song, dir_ / "junk-ref.wav").data);
  const testing::WavContents free_ref = testing::Mpg123Wav(free_song, dir_ / "free-ref.wav");
  // One second at 32 kHz is about 32,000 frames. The lower bound keeps two empty or very short
  // results from passing as equal.
  ASSERT_GT(free_ref.frames(), 30000);
  EXPECT_TRUE(testing::ReadWav(out / "free.wav").data == free_ref.data);

  const testing::CliResult play = Cli("play " + ShellQuote(free_song.string()), dir_);
  EXPECT_EQ(play.status, 0) << play.err;
  EXPECT_EQ(play.err, "");
}

// The same songs given twice (a folder and a song in it; a folder twice
// with --keep-tree): --no-clobber writes each once at every job count.
TEST_F(DecodeCliTest, NoClobberWritesEachSongOnceAtEveryJobCount) {
  Song("mpeg1-l3-cbr64-mono-notag.mp3", "Album/Song.mp3");
  Song("mpeg2-l3-cbr48-mono-24k.mp3", "Album/Other.mp3");
  for (const char* jobs : {"1", "2"}) {
    for (const char* tree : {"", "--keep-tree"}) {
      SCOPED_TRACE(std::string(jobs) + " " + tree);
      // Each combination gets its own folder, such as "out1" or "out2--keep-tree"; with a shared
      // one, --no-clobber would meet the files of an earlier round.
      const fs::path out = dir_ / ("out" + std::string(jobs) + tree);
      const std::string album = ShellQuote((dir_ / "Album").string());
      // *tree is the first character, which is zero for "". The second input is then the single
      // song, otherwise the whole album again.
      const std::string second = *tree ? album : ShellQuote((dir_ / "Album" / "Song.mp3").string());
      const auto run = Cli("decode -q --no-clobber -j " + std::string(jobs) + " " + tree + " -o " +
                               ShellQuote(out.string()) + " " + album + " " + second,
                           dir_);
      EXPECT_EQ(run.status, 0) << run.err;
      // A repeated song that was numbered instead of skipped would show up here as "Song (2).wav".
      EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"Other.wav", "Song.wav"}));
    }
  }
}

}  // namespace
}  // namespace spinvert
