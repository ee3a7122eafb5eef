// spinvert-cli play on a machine without sound: one message of its own on
// stderr, no sound library's complaints before it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace spinvert {
namespace {

using testing::CliResult;
using testing::DataPath;
using testing::RunCli;
using testing::RunCommand;
using testing::ShellQuote;

TEST(PlayCliTest, WithoutSoundOnlyOurOwnMessageReachesStderr) {
  const testing::TempDir dir;
  const std::string song = DataPath("mpeg1-l3-cbr128-stereo-id3v1.mp3").string();
  // The default output choice, with no sound server to reach: PulseAudio's
  // socket names nothing and autospawn is off, and the JACK server named
  // has never run. A sound card, where there is one, may still open.
  const std::string config = (dir / "client.conf").string();
  ASSERT_EQ(RunCommand("printf 'autospawn = no\\n' > " + ShellQuote(config)), 0);
  const std::string env =
      "env -u SPINVERT_AUDIO_OUTPUT -u JACK_START_SERVER -u JACK_PROMISCUOUS_SERVER"
      " PULSE_SERVER=" +
      ShellQuote("unix:" + (dir / "no-such-socket").string()) +
      " PULSE_CLIENTCONFIG=" + ShellQuote(config) +
      " PULSE_RUNTIME_PATH=" + ShellQuote((dir / "pulse").string()) +
      " JACK_DEFAULT_SERVER=spinvert-none-" + std::to_string(::getpid()) +
      // libout123's PulseAudio module, unloaded before the program ends,
      // leaves allocations LeakSanitizer reports without a frame to name
      // (as in the window's sound-server test); its other checks stay on.
      " ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"";
  const CliResult result = RunCli("play " + ShellQuote(song), dir, env);
  if (result.status == 0) GTEST_SKIP() << "a real sound output opened and played the song";

  EXPECT_EQ(result.status, 1) << result.err;
  std::istringstream lines(result.err);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_EQ(line.rfind("spinvert-cli play: Cannot open the sound device", 0), 0u)
        << "not our message: " << line;
  }
  EXPECT_EQ(count, 1) << result.err;
  // JACK is not tried: no server of that name runs.
  EXPECT_EQ(result.err.find("jack"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace spinvert
