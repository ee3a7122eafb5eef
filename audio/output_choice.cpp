#include "audio/output_choice.h"

#include <out123.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace spinvert::audio {

namespace {

// Device outputs by preference; the sound server first, then the card.
constexpr std::array<std::string_view, 5> kPreferred = {"pulse", "alsa", "sndio", "oss", "jack"};

constexpr std::array<std::string_view, 11> kNeverByChance = {
    "openal", "portaudio", "nas", "dummy", "raw", "cdr", "wav", "au", "test", "hex", "txt"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string OrderOutputDrivers(const std::vector<std::string>& installed) {
  auto is_installed = [&](std::string_view name) {
    return std::find(installed.begin(), installed.end(), name) != installed.end();
  };
  std::vector<std::string> chosen;
  for (std::string_view name : kPreferred) {
    if (is_installed(name)) chosen.emplace_back(name);
  }
  std::vector<std::string> unknown;
  for (const std::string& name : installed) {
    if (name.empty() || Contains(kPreferred, name) || Contains(kNeverByChance, name)) continue;
    if (std::find(unknown.begin(), unknown.end(), name) == unknown.end()) unknown.push_back(name);
  }
  std::sort(unknown.begin(), unknown.end());
  chosen.insert(chosen.end(), unknown.begin(), unknown.end());
  if (chosen.empty()) return "pulse,alsa";

  std::string list;
  for (const std::string& name : chosen) {
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

std::string ChooseOutputDrivers(const char* named, const std::vector<std::string>& installed) {
  if (named != nullptr && *named != '\0') return named;
  return OrderOutputDrivers(installed);
}

std::string OutputDriversFor(out123_struct* handle) {
  const char* named = std::getenv("SPINVERT_AUDIO_OUTPUT");
  if (named != nullptr && *named != '\0') return named;

  std::vector<std::string> installed;
  char** names = nullptr;
  char** descriptions = nullptr;
  const int count = out123_drivers(handle, &names, &descriptions);
  for (int i = 0; i < count; ++i) installed.emplace_back(names[i]);
  out123_stringlists_free(names, descriptions, count);
  return OrderOutputDrivers(installed);
}

}  // namespace spinvert::audio
