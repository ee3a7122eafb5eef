// The order in which the engine tries libout123's outputs.
#include "audio/output_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace spinvert::audio {
namespace {

// Checks how the engine's comma-separated list of outputs is chosen and how a JACK server is
// detected. Tables of cases drive the ordering and the JACK lookup, while a plain test covers
// outputs asked for by name. The installed modules, the environment and the existence of the
// socket are passed in as values, so the expected results do not depend on the sound setup of the
// machine that runs the tests.
struct DriverOrderCase {
  const char* name;
  std::vector<std::string> installed;
  bool jack_server_found;
  std::string expected;
};

// The list starts with jack and has pulse and alsa far behind, so a result that merely kept the
// installed order would fail the Debian cases.
const std::vector<std::string> kDebian = {"jack",  "portaudio", "nas",  "oss", "openal",
                                          "dummy", "pulse",     "alsa", "raw", "cdr",
                                          "wav",   "au",        "test", "hex", "txt"};

class OrderOutputDriversTest : public ::testing::TestWithParam<DriverOrderCase> {};

TEST_P(OrderOutputDriversTest, OrdersWhatIsInstalled) {
  EXPECT_EQ(OrderOutputDrivers(GetParam().installed, GetParam().jack_server_found),
            GetParam().expected);
}

// The known outputs come first in a fixed order, then unknown modules by name: zeta, pulse, esd,
// alsa gives pulse,alsa,esd,zeta. When nothing usable remains, as with jack and dummy but no
// server, the result is pulse,alsa and not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderOutputDriversTest,
    ::testing::Values(
        // What Debian 12's mpg123 package installs, in libout123's own order.
        DriverOrderCase{"DebianWithJackServer", kDebian, true, "pulse,alsa,oss,jack"},
        DriverOrderCase{"DebianWithoutJackServer", kDebian, false, "pulse,alsa,oss"},
        DriverOrderCase{"OnlyJackInstalledButNoServer", {"jack", "dummy"}, false, "pulse,alsa"},
        DriverOrderCase{"OnlyJackWithServer", {"jack", "dummy"}, true, "jack"},
        DriverOrderCase{"JackServerButNoJackOutput", {"alsa"}, true, "alsa"},
        DriverOrderCase{"AlsaOnly", {"alsa", "dummy", "wav"}, false, "alsa"},
        DriverOrderCase{"UnknownModulesLastByName",
                        {"zeta", "pulse", "esd", "alsa"},
                        false,
                        "pulse,alsa,esd,zeta"},
        DriverOrderCase{"DuplicatesOnce", {"esd", "esd", "alsa", "alsa"}, false, "alsa,esd"},
        DriverOrderCase{"OnlyOutputsNeverPickedByChance",
                        {"openal", "dummy", "portaudio", "nas", "test"},
                        true,
                        "pulse,alsa"},
        DriverOrderCase{"NothingListed", {}, true, "pulse,alsa"}),
    [](const ::testing::TestParamInfo<DriverOrderCase>& info) {
      return std::string(info.param.name);
    });

TEST(ChooseOutputDriversTest, ANamedOutputIsTakenExactly) {
  const std::vector<std::string> installed = {"openal", "pulse", "alsa", "jack"};
  EXPECT_EQ(ChooseOutputDrivers("openal", installed, false), "openal");
  // A named output is not checked against the installed list, which has no dummy here.
  EXPECT_EQ(ChooseOutputDrivers("dummy", installed, false), "dummy");
  // Named outputs are honoured even when no JACK server is seen.
  EXPECT_EQ(ChooseOutputDrivers("jack", installed, false), "jack");
  EXPECT_EQ(ChooseOutputDrivers("alsa,jack", installed, false), "alsa,jack");
  // Empty and null both mean that no output was named, so the automatic order applies, and with it
  // the rule that jack needs a server.
  EXPECT_EQ(ChooseOutputDrivers("", installed, false), "pulse,alsa");
  EXPECT_EQ(ChooseOutputDrivers(nullptr, installed, true), "pulse,alsa,jack");
}

struct JackCase {
  const char* name;
  JackEnvironment environment;
  // Handed to JackServerFound as a plain value, so no socket has to be created for a case.
  bool socket_exists;
  std::string socket;
  bool found;
};

class JackServerTest : public ::testing::TestWithParam<JackCase> {};

// The id 1000 is fixed, so the expected paths are the same for whichever user runs the tests.
TEST_P(JackServerTest, FindsTheServersRequestSocket) {
  const JackCase& c = GetParam();
  EXPECT_EQ(JackServerSocket(c.environment, 1000), c.socket);
  EXPECT_EQ(JackServerFound(c.environment, c.socket_exists), c.found);
}

// For the promiscuous setting it counts that it is set, not what it holds: "audio" and "" both
// drop the id from the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, JackServerTest,
    ::testing::Values(
        JackCase{"NoServer", {}, false, "/dev/shm/jack_default_1000_0", false},
        JackCase{"DefaultServerRunning", {}, true, "/dev/shm/jack_default_1000_0", true},
        JackCase{
            "NamedServer", {"studio", nullptr, nullptr}, true, "/dev/shm/jack_studio_1000_0", true},
        JackCase{"EmptyNameIsDefault",
                 {"", nullptr, nullptr},
                 false,
                 "/dev/shm/jack_default_1000_0",
                 false},
        // A promiscuous server serves every user through one socket without the id.
        JackCase{"Promiscuous", {nullptr, "audio", nullptr}, true, "/dev/shm/jack_default_0", true},
        JackCase{
            "PromiscuousNamed", {"studio", "", nullptr}, false, "/dev/shm/jack_studio_0", false},
        // Asked to start a server on demand, libjack will reach one.
        JackCase{"StartServerAsked",
                 {nullptr, nullptr, "1"},
                 false,
                 "/dev/shm/jack_default_1000_0",
                 true}),
    [](const ::testing::TestParamInfo<JackCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace spinvert::audio
