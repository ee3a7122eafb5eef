// Linked into every test program: puts the fixture and program folders and
// the test's own variables (SPINVERT_TEST_ENV, "NAME=value|...") into the
// environment before main() runs. Variables already set are kept.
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
  std::string_view extra = SPINVERT_TEST_ENV;
  while (!extra.empty()) {
    const auto end = extra.find('|');
    SetDefault(extra.substr(0, end));
    extra = end == std::string_view::npos ? std::string_view() : extra.substr(end + 1);
  }
  return true;
}();

}  // namespace
