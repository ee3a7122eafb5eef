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
// jack is tried only when a JACK server can be found (or libjack is told to
// start one): with none running, libjack writes its complaints ("Cannot
// connect to server socket", "jack server is not running") straight to
// stderr, before the engine can say what went wrong in its own words. A JACK
// server (jackd2) announces itself by its request socket in /dev/shm, named
// after the server (JACK_DEFAULT_SERVER, else "default") and, unless
// JACK_PROMISCUOUS_SERVER is set, the user id.
//
// Left out are outputs that must never be picked by chance: openal (with no
// device its stop blocks for minutes), portaudio (a wrapper that would only
// probe ALSA, OSS and JACK again, filling the terminal with their
// complaints), nas (waits five seconds for a network sound server that is
// almost never there), dummy (plays to nowhere), and the built-in writers of
// files and text (raw, wav, au, cdr, test, hex, txt). Each can still be
// named in SPINVERT_AUDIO_OUTPUT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct out123_struct;

namespace spinvert::audio {

// The driver list for installed drivers `installed` (libout123's names, in
// any order): pulse, alsa, then the rest in a fixed order, unknown ones last
// by name; jack only when `jack_server_found`. "pulse,alsa" when nothing
// usable is installed, so a failure still names what was tried.
std::string OrderOutputDrivers(const std::vector<std::string>& installed, bool jack_server_found);

// `named` (SPINVERT_AUDIO_OUTPUT) when set and not empty, taken exactly (jack
// included, found or not), otherwise OrderOutputDrivers().
std::string ChooseOutputDrivers(const char* named, const std::vector<std::string>& installed,
                                bool jack_server_found);

// The JACK environment variables that say where a server is.
struct JackEnvironment {
  const char* default_server = nullptr;  // JACK_DEFAULT_SERVER
  const char* promiscuous = nullptr;     // JACK_PROMISCUOUS_SERVER
  const char* start_server = nullptr;    // JACK_START_SERVER
};

// The request socket through which the JACK server of `environment` serves
// user `uid`: "/dev/shm/jack_<server>_<uid>_0", without "_<uid>" when the
// server is promiscuous.
std::string JackServerSocket(const JackEnvironment& environment, std::uint32_t uid);

// Whether libjack would reach a server: JACK_START_SERVER asks it to start
// one, or `socket_exists` says JackServerSocket() is there.
bool JackServerFound(const JackEnvironment& environment, bool socket_exists);

// ChooseOutputDrivers() for this process: reads SPINVERT_AUDIO_OUTPUT and,
// only when it is unset, asks `handle` for the installed drivers and looks
// for a JACK server. Call it on the thread that owns the handle.
std::string OutputDriversFor(out123_struct* handle);

}  // namespace spinvert::audio
