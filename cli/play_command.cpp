// spinvert-cli play: plays one song on the sound device with a time display.
#include <cstdio>
#include <string>

#include "audio/engine.h"
#include "cli/commands.h"
#include "cli/progress_events.h"
#include "cli/report.h"

namespace spinvert::cli {

// The table has no options of its own, so the parser accepts only -h and --help besides the
// operand. The exit statuses named in the closing text repeat what RunPlay and UsageError return,
// so change them together.
constexpr CommandTable kPlaySpec{
    .name = "play",
    .usage = "Usage: spinvert-cli play FILE\n",
    .summary = "play FILE                play a song on the sound device",
    .about =
        "Plays FILE on the sound device, showing the play time on a terminal.\n"
        "Ctrl-C stops.\n"
        "\n"
        "The sound output is the first of these that opens: PulseAudio (which\n"
        "PipeWire desktops also serve), ALSA, then the other device outputs\n"
        "installed (OSS, JACK when a JACK server runs, ...). The environment\n"
        "variable SPINVERT_AUDIO_OUTPUT names one libout123 output driver\n"
        "instead, used exactly (for example pulse, alsa, or dummy, which plays\n"
        "to nowhere).\n",
    .closing =
        "Exit status: 0 when the song played to its end, 1 when it could not be\n"
        "played (also when the sound server goes away meanwhile), 2 for bad\n"
        "usage, 130 when interrupted.\n",
};

int RunPlay(Args args) {
  ParsedArgs parsed;
  if (std::optional<int> done = ParseOrFinish(kPlaySpec, args, parsed)) return *done;
  if (parsed.operands.empty()) return UsageError(kPlaySpec, "no song given");
  if (parsed.operands.size() > 1) return UsageError(kPlaySpec, "give exactly one song");
  const std::string& file = parsed.operands.front();

  const bool live = StderrIsTerminal();
  EventQueue events;
  // The order of these declarations matters. Locals are destroyed in reverse, so the engine goes
  // first, while the relay it points to and the queue that relay refers to still exist. The
  // interrupt guard also outlives the engine.
  audio::EngineEventRelay listener = QueueingRelay(events, 0);
  InterruptGuard interrupt_guard;
  audio::AudioEngine engine(&listener);
  try {
    engine.InputOpen(file);
    engine.Play();
  } catch (const audio::EngineError& failure) {
    std::fprintf(stderr, "spinvert-cli play: %s\n", failure.what());
    return 1;
  }

  std::string error;
  bool ended = false;
  bool stopping = false;
  while (!ended) {
    // `stopping` keeps Stop to a single call. The loop then goes on until the engine reports the
    // stopped state, rather than leaving at once.
    if (InterruptGuard::Interrupted() && !stopping) {
      stopping = true;
      engine.Stop();
    }
    // An interrupt sets a flag without waking the queue, so this timeout bounds how long Ctrl-C
    // can go unnoticed when no events arrive.
    for (const EngineEvent& event : events.Wait(std::chrono::milliseconds(100))) {
      switch (event.kind) {
        case EngineEvent::Kind::kTimecode:
          // The carriage return goes back to the start of the line and the escape sequence clears
          // what is left of the older text.
          if (live) std::fprintf(stderr, "\rTime: %s\x1b[K", ClockText(event.seconds()).c_str());
          break;
        case EngineEvent::Kind::kError:
          // Only remembered here; it is printed after the stopped state arrives, and a later error
          // replaces an earlier one.
          error = event.text;
          break;
        case EngineEvent::Kind::kWarning:
          std::fprintf(stderr, "%swarning: %s\n", live ? "\r\x1b[K" : "",
                       DisplayPath(event.text).c_str());
          break;
        case EngineEvent::Kind::kState:
          // Stopped after the end (3, 0), after a failure, or by Ctrl-C.
          if (event.state == audio::kStateStopped) ended = true;
          break;
        default:
          break;
      }
    }
  }
  if (live) std::fputs("\n", stderr);
  if (!error.empty()) {
    std::fprintf(stderr, "spinvert-cli play: %s\n", DisplayPath(error).c_str());
    return 1;
  }
  // An error outranks an interrupt, having returned 1 above. 130 is the shell's usual 128 plus 2,
  // the number of SIGINT; SIGTERM gives it too.
  return stopping ? 130 : 0;
}

}  // namespace spinvert::cli
