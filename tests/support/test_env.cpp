// Linked into every GoogleTest program: puts the fixture and program folders
// into the environment before main() runs, and the "dummy" sound output, so
// no test (nor spinvert-cli run by one) reaches a sound device. Variables
// already set are kept.
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void SetDefault(std::string_view assignment) {
  const auto equals = assignment.find('=');
  if (equals == std::string_view::npos) return;
  const std::string name(assignment.substr(0, equals));
  const std::string value(assignment.substr(equals + 1));
  ::setenv(name.c_str(), value.c_str(), 0);
}

const bool kEnvironmentSet = [] {
  SetDefault("SPINVERT_TEST_DATA=" SPINVERT_TEST_DATA_DIR);
  SetDefault("SPINVERT_BIN_DIR=" SPINVERT_TEST_BIN_DIR);
  SetDefault("SPINVERT_AUDIO_OUTPUT=dummy");
  return true;
}();

}  // namespace
