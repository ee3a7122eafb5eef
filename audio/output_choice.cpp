/*
 * Turns driver names and environment settings into the comma-separated list for libout123.
 * OutputDriversFor gathers the facts (variables, installed drivers, whether a socket path exists)
 * and passes them to functions that work from their arguments alone. A driver named in the
 * environment ends the work before the handle is used.
 */
#include "audio/output_choice.h"

#include <out123.h>

#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace spinvert::audio {

namespace {

// Device outputs by preference; the sound server first, then the card.
constexpr std::array<std::string_view, 5> kPreferred = {"pulse", "alsa", "sndio", "oss", "jack"};

// Checked only for names outside kPreferred; an installed name in neither list is still tried,
// last.
constexpr std::array<std::string_view, 11> kNeverByChance = {
    "openal", "portaudio", "nas", "dummy", "raw", "cdr", "wav", "au", "test", "hex", "txt"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string OrderOutputDrivers(const std::vector<std::string>& installed, bool jack_server_found) {
  auto is_installed = [&](std::string_view name) {
    return std::find(installed.begin(), installed.end(), name) != installed.end();
  };
  // Walking kPreferred instead of `installed` fixes the order and adds a name once even if it is
  // installed twice.
  std::vector<std::string> chosen;
  for (std::string_view name : kPreferred) {
    if (name == "jack" && !jack_server_found) continue;
    if (is_installed(name)) chosen.emplace_back(name);
  }
  std::vector<std::string> unknown;
  for (const std::string& name : installed) {
    // Testing kPreferred here also keeps a jack passed over above from coming back as an unknown
    // driver.
    if (name.empty() || Contains(kPreferred, name) || Contains(kNeverByChance, name)) continue;
    if (std::find(unknown.begin(), unknown.end(), name) == unknown.end()) unknown.push_back(name);
  }
  std::sort(unknown.begin(), unknown.end());
  chosen.insert(chosen.end(), unknown.begin(), unknown.end());
  if (chosen.empty()) return "pulse,alsa";

  // Installed "zeta", "alsa", "dummy" and "pulse" give "pulse,alsa,zeta".
  std::string list;
  for (const std::string& name : chosen) {
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

std::string ChooseOutputDrivers(const char* named, const std::vector<std::string>& installed,
                                bool jack_server_found) {
  if (named != nullptr && *named != '\0') return named;
  return OrderOutputDrivers(installed, jack_server_found);
}

std::string JackServerSocket(const JackEnvironment& environment, std::uint32_t uid) {
  // An empty name counts as unset: with uid 1000 and not promiscuous, it gives
  // "/dev/shm/jack_default_1000_0".
  const bool named = environment.default_server != nullptr && *environment.default_server != '\0';
  std::string path = "/dev/shm/jack_";
  path += named ? environment.default_server : "default";
  // libjack tests only whether the variable is set, not what it holds.
  if (environment.promiscuous == nullptr) path += '_' + std::to_string(uid);
  path += "_0";
  return path;
}

bool JackServerFound(const JackEnvironment& environment, bool socket_exists) {
  return environment.start_server != nullptr || socket_exists;
}

std::string OutputDriversFor(out123_struct* handle) {
  const char* named = std::getenv("SPINVERT_AUDIO_OUTPUT");
  // Repeats the test of ChooseOutputDrivers so that a named driver spares the driver listing and
  // the socket lookup.
  if (named != nullptr && *named != '\0') return named;

  std::vector<std::string> installed;
  char** names = nullptr;
  char** descriptions = nullptr;
  const int count = out123_drivers(handle, &names, &descriptions);
  // Copies the names before the C lists are freed. A count of zero or less leaves `installed`
  // empty, which ends in the fallback list.
  for (int i = 0; i < count; ++i) installed.emplace_back(names[i]);
  out123_stringlists_free(names, descriptions, count);

  const JackEnvironment jack{std::getenv("JACK_DEFAULT_SERVER"),
                             std::getenv("JACK_PROMISCUOUS_SERVER"),
                             std::getenv("JACK_START_SERVER")};
  const bool socket_exists =
      platform::PathExists(JackServerSocket(jack, platform::CurrentUserId()));
  return OrderOutputDrivers(installed, JackServerFound(jack, socket_exists));
}

}  // namespace spinvert::audio
