// Which libout123 output drivers the engine tries when it plays a song.
//
// SPINVERT_AUDIO_OUTPUT names one driver exactly ("pulse", "alsa",
// "dummy", ...). Without it the engine gives out123_open() a comma-separated
// list, which libout123 tries in turn until one opens:
//
//   1. pulse  - the desktop's sound server (PipeWire desktops serve it too)
//   2. alsa   - the sound card itself
//   3. the other device outputs installed (oss, jack, ...)
//
// Left out are outputs that must never be picked by chance: openal (with no
// device its stop blocks for minutes), portaudio (a wrapper that would only
// probe ALSA, OSS and JACK again, filling the terminal with their
// complaints), nas (waits five seconds for a network sound server that is
// almost never there), dummy (plays to nowhere), and the built-in writers of
// files and text (raw, wav, au, cdr, test, hex, txt). Each can still be
// named in SPINVERT_AUDIO_OUTPUT.
#pragma once

#include <string>
#include <vector>

struct out123_struct;

namespace spinvert::audio {

// The driver list for installed drivers `installed` (libout123's names, in
// any order): pulse, alsa, then the rest in a fixed order, unknown ones last
// by name. "pulse,alsa" when nothing usable is installed, so a failure still
// names what was tried.
std::string OrderOutputDrivers(const std::vector<std::string>& installed);

// `named` (SPINVERT_AUDIO_OUTPUT) when set and not empty, otherwise
// OrderOutputDrivers(installed).
std::string ChooseOutputDrivers(const char* named, const std::vector<std::string>& installed);

// ChooseOutputDrivers() for this process: reads SPINVERT_AUDIO_OUTPUT and,
// only when it is unset, asks `handle` for the installed drivers. Call it on
// the thread that owns the handle.
std::string OutputDriversFor(out123_struct* handle);

}  // namespace spinvert::audio
