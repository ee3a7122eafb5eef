// The order in which the engine tries libout123's outputs.
#include "audio/output_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace spinvert::audio {
namespace {

struct OrderCase {
  const char* name;
  std::vector<std::string> installed;
  std::string expected;
};

class OrderOutputDriversTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderOutputDriversTest, OrdersWhatIsInstalled) {
  EXPECT_EQ(OrderOutputDrivers(GetParam().installed), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderOutputDriversTest,
    ::testing::Values(
        // What Debian 12's mpg123 package installs, in libout123's own order.
        OrderCase{"Debian",
                  {"jack", "portaudio", "nas", "oss", "openal", "dummy", "pulse", "alsa", "raw",
                   "cdr", "wav", "au", "test", "hex", "txt"},
                  "pulse,alsa,oss,jack"},
        OrderCase{"AlsaOnly", {"alsa", "dummy", "wav"}, "alsa"},
        OrderCase{
            "UnknownModulesLastByName", {"zeta", "pulse", "esd", "alsa"}, "pulse,alsa,esd,zeta"},
        OrderCase{"DuplicatesOnce", {"esd", "esd", "alsa", "alsa"}, "alsa,esd"},
        OrderCase{"OnlyOutputsNeverPickedByChance",
                  {"openal", "dummy", "portaudio", "nas", "test"},
                  "pulse,alsa"},
        OrderCase{"NothingListed", {}, "pulse,alsa"}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(ChooseOutputDriversTest, ANamedOutputIsTakenExactly) {
  const std::vector<std::string> installed = {"openal", "pulse", "alsa"};
  EXPECT_EQ(ChooseOutputDrivers("openal", installed), "openal");
  EXPECT_EQ(ChooseOutputDrivers("dummy", installed), "dummy");
  EXPECT_EQ(ChooseOutputDrivers("", installed), "pulse,alsa");
  EXPECT_EQ(ChooseOutputDrivers(nullptr, installed), "pulse,alsa");
}

}  // namespace
}  // namespace spinvert::audio
