// One song's export contract, driven by scripted notification sequences
// instead of an engine thread: what settles the song, when OutputClose and
// Stop are called, and which reports are dropped.
#include "audio/song_export.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "audio/engine.h"

namespace spinvert::audio {
namespace {

// Records the engine operations in the order called.
class RecordingControls : public ExportControls {
 public:
  // Close and stop share one list, so a case checks their order relative to each other as well as
  // their number.
  std::vector<std::string> calls;
  void OutputClose() override { calls.push_back("close"); }
  void Stop() override { calls.push_back("stop"); }
};

// Only kState uses state, and only the error, warning and written steps use text. The defaults let
// the other steps be built from their kind alone.
struct Step {
  enum Kind { kBegin, kAbort, kAbandon, kState, kError, kWarning, kWritten };
  Kind kind;
  int state = 0;
  std::string text{};
};

Step Begin() {
  return {Step::kBegin};
}
Step Abort() {
  return {Step::kAbort};
}
Step Abandon() {
  return {Step::kAbandon};
}
Step State(int state) {
  return {Step::kState, state};
}
Step Error(std::string text) {
  return {Step::kError, 0, std::move(text)};
}
Step Warning(std::string text) {
  return {Step::kWarning, 0, std::move(text)};
}
Step WrittenStep() {
  return {Step::kWritten, 0, "/out/song.wav"};
}

// One script of steps and what must hold after the last of them. The outcome, reason and warnings
// are those of the song begun last, while calls and settled_at cover the whole script.
struct ExportCase {
  const char* name;
  std::vector<Step> steps;
  ExportOutcome outcome;
  std::string reason;
  std::vector<std::string> warnings;
  std::vector<std::string> calls;
  std::vector<int> settled_at;  // indices of the steps that reported a settle
};

// An error before the input ends is kept but does not settle the song: it fails at the end state,
// without a close, and with the first error's text. Once the close has been asked for, an error
// settles at once. An abort calls stop and then close, even if a close was already made, and
// leaves the song pending until a written file, an error or Abandon settles it. A song begun after
// an abort ignores reports until the stopped state arrives, which is why its own close and file
// come only at steps 9 and 10.
const ExportCase kExportCases[] = {
    {"DecodedAndWritten",
     {Begin(), State(kStatePlaying), State(kStateInputEnded), State(kStateStopped), WrittenStep()},
     ExportOutcome::kWritten,
     "",
     {},
     {"close"},
     {4}},
    {"WarningThenEndIsWrittenWithWarnings",
     {Begin(), Warning("ends early"), State(kStateInputEnded), State(kStateStopped), WrittenStep()},
     ExportOutcome::kWrittenWithWarnings,
     "",
     {"ends early"},
     {"close"},
     {4}},
    {"ErrorBeforeEndFailsWithoutClosing",
     {Begin(), Error("cannot open"), Error("second"), State(kStateInputEnded),
      State(kStateStopped)},
     ExportOutcome::kFailed,
     "cannot open",
     {},
     {},
     {3}},
    {"ErrorWhileClosingFails",
     {Begin(), State(kStateInputEnded), State(kStateStopped), Error("cannot finish")},
     ExportOutcome::kFailed,
     "cannot finish",
     {},
     {"close"},
     {3}},
    {"EndTwiceClosesOnce",
     {Begin(), State(kStateInputEnded), State(kStateInputEnded), WrittenStep()},
     ExportOutcome::kWritten,
     "",
     {},
     {"close"},
     {3}},
    {"WrittenTwiceSettlesOnce",
     {Begin(), State(kStateInputEnded), WrittenStep(), WrittenStep(), Error("late"),
      Warning("late")},
     ExportOutcome::kWritten,
     "",
     {},
     {"close"},
     {2}},
    {"WrittenBeforeEndIsNotThisSongs",
     {Begin(), WrittenStep(), State(kStateInputEnded), WrittenStep()},
     ExportOutcome::kWritten,
     "",
     {},
     {"close"},
     {3}},
    {"NothingBegunIgnoresReports",
     {State(kStateInputEnded), Error("stray"), Warning("stray"), WrittenStep()},
     ExportOutcome::kPending,
     "",
     {},
     {},
     {}},
    {"AbortMidSongCancelsOnceTheEngineIsDone",
     {Begin(), State(kStatePlaying), Abort(), State(kStateInputEnded), State(kStateStopped),
      Abandon(), WrittenStep()},
     ExportOutcome::kCancelled,
     "",
     {},
     {"stop", "close"},
     {5}},
    // The engine had decoded the last frame when it took the Stop: the
    // Close puts the complete file in place, and it counts.
    {"AbortAfterTheLastFrameCountsTheFile",
     {Begin(), Abort(), Warning("ends early"), State(kStateStopped), State(kStateStopped),
      WrittenStep(), Abandon()},
     ExportOutcome::kWrittenWithWarnings,
     "",
     {"ends early"},
     {"stop", "close"},
     {5}},
    {"AfterAbortNextSongWaitsForTheStop",
     {Begin(), Abort(), Begin(), Warning("old"), Error("old"), State(kStateInputEnded),
      WrittenStep(), State(kStateStopped), State(kStatePlaying), State(kStateInputEnded),
      WrittenStep()},
     ExportOutcome::kWritten,
     "",
     {},
     {"stop", "close", "close"},
     {10}},
    {"AbortWhileClosingStillCountsTheFile",
     {Begin(), State(kStateInputEnded), Abort(), WrittenStep()},
     ExportOutcome::kWritten,
     "",
     {},
     {"close", "stop", "close"},
     {3}},
    {"AbortWhileClosingThenCloseError",
     {Begin(), State(kStateInputEnded), Abort(), Error("cannot rename")},
     ExportOutcome::kFailed,
     "cannot rename",
     {},
     {"close", "stop", "close"},
     {3}},
    {"BeginForgetsTheLastSong",
     {Begin(), Warning("damaged"), Error("broken"), State(kStateInputEnded), Begin(),
      State(kStateInputEnded), WrittenStep()},
     ExportOutcome::kWritten,
     "",
     {},
     {"close"},
     {3, 6}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExportCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ExportCase& c, std::ostream* os) {
  *os << c.name;
}

class SongExportSequence : public ::testing::TestWithParam<ExportCase> {};

// Plays the script against one SongExport. The controls only record and never report back, so a
// stop or close has no effect of its own: the engine's answer has to be a later step in the
// script.
TEST_P(SongExportSequence, SettlesAsExpected) {
  const ExportCase& c = GetParam();
  // Declared before the song, which calls it through the reference it was given, so that it is
  // destroyed after the song.
  RecordingControls controls;
  SongExport song(controls);
  std::vector<int> settled_at;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // Stays false for Begin, Abort and OnWarning, which report no settling here. A song can
    // therefore appear in settled_at only through the other four kinds of step.
    bool settled = false;
    switch (step.kind) {
      case Step::kBegin:
        song.Begin();
        break;
      case Step::kAbort:
        song.Abort();
        break;
      case Step::kAbandon:
        settled = song.Abandon();
        break;
      case Step::kState:
        settled = song.OnPlayerState(step.state);
        break;
      case Step::kError:
        settled = song.OnError(step.text);
        break;
      case Step::kWarning:
        song.OnWarning(step.text);
        break;
      case Step::kWritten:
        settled = song.OnOutputWritten(step.text);
        break;
    }
    // Every settling report is noted, not just the first, so a song that settled twice would show
    // up as an extra index. BeginForgetsTheLastSong expects two, 3 and 6, because two songs settle
    // there.
    if (settled) settled_at.push_back(static_cast<int>(i));
  }
  EXPECT_EQ(song.outcome(), c.outcome);
  // Settled must agree with the outcome, also for the case that never begins a song and stays
  // pending.
  EXPECT_EQ(song.Settled(), c.outcome != ExportOutcome::kPending);
  EXPECT_EQ(song.reason(), c.reason);
  EXPECT_EQ(song.warnings(), c.warnings);
  EXPECT_EQ(controls.calls, c.calls);
  EXPECT_EQ(settled_at, c.settled_at);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, SongExportSequence, ::testing::ValuesIn(kExportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Position and time reports count only while a song is under way and no
// aborted song's reports are still on their way.
TEST(SongExport, TakesProgressOnlyForTheSongUnderWay) {
  RecordingControls controls;
  SongExport song(controls);
  // No song has begun yet, so there is nothing the progress could belong to.
  EXPECT_FALSE(song.TakesProgress());
  song.Begin();
  EXPECT_TRUE(song.TakesProgress());
  // Abort followed at once by Begin leaves the new song waiting: progress that arrives now could
  // still be the aborted song's.
  song.Abort();
  song.Begin();
  EXPECT_FALSE(song.TakesProgress());
  // The stopped state marks the end of the aborted song's reports. It does not settle the new
  // song, which takes progress from here on.
  song.OnPlayerState(kStateStopped);
  EXPECT_TRUE(song.TakesProgress());
  song.OnPlayerState(kStateInputEnded);
  EXPECT_TRUE(song.TakesProgress());  // closing: the last position may still come
  // The written file settles the song, and progress is refused again until another one begins.
  song.OnOutputWritten("/out/song.wav");
  EXPECT_FALSE(song.TakesProgress());
}

}  // namespace
}  // namespace spinvert::audio
