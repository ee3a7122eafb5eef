// A whole batch driven by scripted engine notifications instead of engine
// threads: which names songs take, in which order they are reported, what
// an abort leaves counted, what the records let a later run skip, and which
// leftovers are removed. The fake engine "writes" a file where the batch
// asked for it when the script says the engine put it in place.
#include "audio/export_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

namespace spinvert::audio {
namespace {

namespace fs = std::filesystem;

class FakeEngine : public BatchEngine {
 public:
  std::string input;
  std::string target;  // without "wav:"
  std::vector<std::string> calls;
  void OutputClose() override { calls.push_back("close"); }
  void Stop() override { calls.push_back("stop"); }
  void SetInputName(const std::string& path) override { input = path; }
  void OutputOpen(const std::string& output, const std::string& /*tags_of*/,
                  std::shared_ptr<const platform::Folder> /*folder*/) override {
    target = output.substr(output.find(':') + 1);
    calls.push_back(output.substr(0, output.find(':') + 1));
  }
  void Play() override { calls.push_back("play"); }
  void SetCores(unsigned count) override { cores = count; }
  unsigned cores = 0;
};

class BatchRecorder : public ExportBatchListener {
 public:
  std::vector<SongReport> reports;
  std::vector<std::string> warnings;
  bool finished = false;
  BatchCounts counts;
  void OnSongWarning(std::size_t /*index*/, const std::string& message) override {
    warnings.push_back(message);
  }
  void OnBatchWarning(const std::string& message) override { warnings.push_back(message); }
  void OnSongSettled(const SongReport& report) override { reports.push_back(report); }
  void OnBatchFinished(const BatchCounts& c) override {
    finished = true;
    counts = c;
  }
};

// One batch over fake engines in a temporary output folder.
struct Harness {
  explicit Harness(int slots) {
    for (int i = 0; i < slots; ++i) engines.push_back(std::make_unique<FakeEngine>());
    std::vector<BatchEngine*> pointers;
    for (auto& engine : engines) pointers.push_back(engine.get());
    batch = std::make_unique<ExportBatch>(pointers, recorder);
    out = (dir / "out").string();
  }
  // A source file with some bytes, so the records have a size to keep.
  BatchSong Song(const std::string& path, const std::string& folder = {}) {
    const fs::path source = dir / "in" / path;
    fs::create_directories(source.parent_path());
    if (!fs::exists(source)) std::ofstream(source) << "song " << path;
    BatchSong song;
    song.source = source.string();
    song.relative_folder = folder;
    return song;
  }
  void Start(std::vector<BatchSong> songs, bool no_clobber = false, unsigned cores = 0) {
    BatchOptions options;
    options.cores = cores;
    options.output_folder = out;
    options.names.keep_tree = true;
    options.no_clobber = no_clobber;
    options.tags = false;
    batch->Start(options, std::move(songs));
  }
  // The engine of `slot` reports, as its relay hands the batch its events.
  void State(int slot, int state) {
    batch->Handle({.kind = EngineEvent::Kind::kState, .slot = slot, .state = state});
  }
  void Error(int slot, const std::string& text) {
    batch->Handle({.kind = EngineEvent::Kind::kError, .slot = slot, .text = text});
  }
  void Warning(int slot, const std::string& text) {
    batch->Handle({.kind = EngineEvent::Kind::kWarning, .slot = slot, .text = text});
  }
  // The engine of `slot` decoded its song to the end and put the file in place.
  void Written(int slot, std::int64_t frames = 1152) {
    State(slot, kStateInputEnded);
    State(slot, kStateStopped);
    PutInPlace(slot, frames);
  }
  void PutInPlace(int slot, std::int64_t frames = 1152) {
    std::ofstream(engines[static_cast<std::size_t>(slot)]->target) << "RIFF " << frames;
    batch->Handle({.kind = EngineEvent::Kind::kWritten,
                   .slot = slot,
                   .text = engines[static_cast<std::size_t>(slot)]->target,
                   .facts = WavFacts{frames, 44100, 2}});
  }
  // The engine refused the song of `slot`.
  void Refused(int slot) {
    Error(slot, "not an MPEG audio file");
    State(slot, kStateInputEnded);
    State(slot, kStateStopped);
  }
  std::vector<std::string> Files(const std::string& folder = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder.empty() ? out : folder)) {
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), out).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The source file name of the song `slot` runs.
  std::string songs_of_slot(int slot) const {
    return fs::path(engines[static_cast<std::size_t>(slot)]->input).filename().string();
  }
  std::vector<std::string> Outputs() const {
    std::vector<std::string> names;
    for (const SongReport& report : recorder.reports) {
      names.push_back(std::string(ResultWord(report.result)) + " " +
                      fs::path(report.output).lexically_relative(out).string());
    }
    return names;
  }

  testing::TempDir dir;
  std::string out;
  std::vector<std::unique_ptr<FakeEngine>> engines;
  BatchRecorder recorder;
  std::unique_ptr<ExportBatch> batch;
};

const std::string kRecords = ".spinvert-sources";

// A song the engine refuses takes no name, whichever slot settles first;
// the reports come in the order of the list.
TEST(ExportBatch, RefusedSongTakesNoNameWhateverTheOrderOfSettling) {
  struct Case {
    const char* name;
    int slots;
    bool second_first;  // the second song's engine finishes first
    bool first_refused;
    std::vector<std::string> outputs;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"OneSlotRefusedFirst",
       1,
       false,
       true,
       {"failed Short.wav", "written Short.wav"},
       {kRecords, "Short.wav"}},
      {"TwoSlotsRefusedLast",
       2,
       true,
       true,
       {"failed Short.wav", "written Short.wav"},
       {kRecords, "Short.wav"}},
      {"TwoSlotsBothWritten",
       2,
       true,
       false,
       {"written Short.wav", "written Short (2).wav"},
       {kRecords, "Short (2).wav", "Short.wav"}},
      {"TwoSlotsInOrder",
       2,
       false,
       false,
       {"written Short.wav", "written Short (2).wav"},
       {kRecords, "Short (2).wav", "Short.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.slots);
    h.Start({h.Song("a/Short.mp3"), h.Song("b/Short.mp3")});
    auto settle_first = [&] { c.first_refused ? h.Refused(0) : h.Written(0); };
    if (c.slots == 1) {
      settle_first();
      h.Written(0);
    } else if (c.second_first) {
      h.Written(1);
      EXPECT_TRUE(h.recorder.reports.empty()) << "reported before the song before it";
      settle_first();
    } else {
      settle_first();
      h.Written(1);
    }
    EXPECT_EQ(h.Outputs(), c.outputs);
    EXPECT_EQ(h.Files(), c.files);  // no held file left behind
    EXPECT_TRUE(h.recorder.finished);
  }
}

// With one slot every song is written straight to its final name; with two,
// a song started while one before it is under way is held under a part name.
TEST(ExportBatch, HeldUnderAPartNameOnlyWhileASongBeforeIsUnderWay) {
  Harness h(2);
  h.Start({h.Song("a/x.mp3"), h.Song("b/y.mp3"), h.Song("c/z.mp3")});
  EXPECT_EQ(h.engines[0]->target, (fs::path(h.out) / "x.wav").string());
  EXPECT_TRUE(PartFileOwner(fs::path(h.engines[1]->target).filename().string()).has_value());
  h.Written(0);  // slot 0 takes z while y is still under way
  EXPECT_TRUE(PartFileOwner(fs::path(h.engines[0]->target).filename().string()).has_value());
  h.Written(1);
  h.Written(0);
  EXPECT_EQ(h.Outputs(),
            (std::vector<std::string>{"written x.wav", "written y.wav", "written z.wav"}));
  EXPECT_EQ(h.recorder.counts.written, 3u);
  EXPECT_EQ(h.recorder.reports[1].samples, 1152);
  EXPECT_EQ(h.recorder.reports[1].rate, 44100);
}

// The job count is a budget of cores: a song begun when no song waits
// gets the cores no running song uses.
TEST(ExportBatch, ASongBegunWithNoSongWaitingTakesTheIdleCores) {
  struct Row {
    const char* what;
    int slots;
    unsigned cores;
    std::vector<std::string> songs;
    // After Start, and after slot 0 settles each time: each slot's cores.
    std::vector<std::vector<unsigned>> steps;
  };
  const Row rows[] = {
      {"one song, two cores, one engine", 1, 2, {"x.mp3"}, {{2}}},
      {"one song, four cores, two engines", 2, 4, {"x.mp3"}, {{4, 0}}},
      {"songs wait: a core each", 2, 2, {"x.mp3", "y.mp3", "z.mp3"}, {{1, 1}, {1, 1}}},
      {"the last song begun while another runs",
       2,
       3,
       {"x.mp3", "y.mp3", "z.mp3"},
       {{1, 1}, {2, 1}}},
      {"one core", 1, 1, {"x.mp3"}, {{1}}},
      {"no budget given: a core a slot", 1, 0, {"x.mp3"}, {{1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Harness h(row.slots);
    std::vector<BatchSong> songs;
    for (const std::string& song : row.songs) songs.push_back(h.Song(song));
    h.Start(songs, false, row.cores);
    for (std::size_t step = 0; step < row.steps.size(); ++step) {
      if (step > 0) h.Written(0);
      std::vector<unsigned> cores;
      for (const auto& engine : h.engines) cores.push_back(engine->cores);
      EXPECT_EQ(cores, row.steps[step]) << "step " << step;
    }
  }
}

TEST(ExportBatch, WarningsMakeADamagedSongWithThemAsReason) {
  Harness h(1);
  h.Start({h.Song("x.mp3")});
  h.Warning(0, "damaged data skipped");
  h.Warning(0, "ends early");
  h.Written(0);
  ASSERT_EQ(h.recorder.reports.size(), 1u);
  EXPECT_EQ(h.recorder.reports[0].result, SongResult::kDamaged);
  EXPECT_EQ(h.recorder.reports[0].reason, "damaged data skipped; ends early");
  EXPECT_EQ(h.recorder.warnings.size(), 2u);
  EXPECT_EQ(h.recorder.counts.damaged, 1u);
  EXPECT_EQ(h.recorder.counts.written, 1u);
}

// An interrupt at any moment: every file left complete is reported, every
// other song is counted as cancelled, and nothing is reported twice.
TEST(ExportBatch, AbortReportsEveryFileLeftComplete) {
  enum Moment { kMidSong, kAfterLastFrame, kWhileClosing, kHeldBehindAnAbortedSong };
  struct Case {
    const char* name;
    Moment moment;
    std::vector<std::string> outputs;
    std::size_t cancelled;
  };
  const Case cases[] = {
      {"MidSong", kMidSong, {"cancelled x.wav"}, 4},
      // The engine had decoded the last frame when it took the Stop: the
      // Close that follows puts the file in place.
      {"AfterLastFrame", kAfterLastFrame, {"written x.wav"}, 3},
      {"WhileClosing", kWhileClosing, {"written x.wav"}, 3},
      {"HeldBehindAnAbortedSong",
       kHeldBehindAnAbortedSong,
       {"cancelled x.wav", "written y.wav", "cancelled z.wav"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.moment == kHeldBehindAnAbortedSong ? 2 : 1);
    h.Start({h.Song("x.mp3"), h.Song("y.mp3"), h.Song("z.mp3"), h.Song("w.mp3")});
    switch (c.moment) {
      case kMidSong:
        h.batch->Abort();
        h.State(0, kStateStopped);
        break;
      case kAfterLastFrame:
        h.batch->Abort();
        h.State(0, kStateStopped);  // no state 3: the Stop won
        h.State(0, kStateStopped);
        h.PutInPlace(0);
        break;
      case kWhileClosing:
        h.State(0, kStateInputEnded);
        h.batch->Abort();
        h.State(0, kStateStopped);
        h.PutInPlace(0);
        break;
      case kHeldBehindAnAbortedSong:
        h.Written(1);
        h.batch->Abort();
        h.State(0, kStateStopped);
        break;
    }
    EXPECT_EQ(h.engines[0]->calls.back(), "close");
    h.batch->EnginesStopped();
    EXPECT_TRUE(h.recorder.finished);
    EXPECT_EQ(h.Outputs(), c.outputs);
    EXPECT_EQ(h.recorder.counts.cancelled, c.cancelled);
    EXPECT_EQ(h.recorder.counts.written + h.recorder.counts.cancelled, 4u);
    // Engines gone, the batch reports nothing more.
    const std::size_t reported = h.recorder.reports.size();
    h.State(0, kStateInputEnded);
    h.PutInPlace(0);
    EXPECT_EQ(h.recorder.reports.size(), reported);
  }
}

// Re-runs with no_clobber skip a song only onto a WAV written from it.
TEST(ExportBatch, NoClobberSkipsOnlyOntoTheSongsOwnWav) {
  Harness h(1);
  const BatchSong a = h.Song("A/01 Intro.mp3");
  const BatchSong b = h.Song("B/01 Intro.mp3");
  const BatchSong c = h.Song("C/01 Intro.mp3");
  h.Start({b, c}, true);
  h.Written(0);
  h.Written(0);
  EXPECT_EQ(h.Outputs(),
            (std::vector<std::string>{"written 01 Intro.wav", "written 01 Intro (2).wav"}));

  h.recorder.reports.clear();
  h.Start({a, b, c}, true);
  h.Written(0);  // A: neither name is its own
  EXPECT_EQ(h.Outputs(),
            (std::vector<std::string>{"written 01 Intro (3).wav", "skipped 01 Intro.wav",
                                      "skipped 01 Intro (2).wav"}));
  EXPECT_EQ(h.recorder.counts.skipped, 2u);

  // A WAV replaced by hand is no longer B's: B is written again, under a
  // free name, and the replaced file stays as it is.
  std::ofstream(fs::path(h.out) / "01 Intro.wav") << "someone else's";
  h.recorder.reports.clear();
  h.Start({b}, true);
  h.Written(0);
  EXPECT_EQ(h.Outputs(), (std::vector<std::string>{"written 01 Intro (4).wav"}));
  std::ifstream replaced(fs::path(h.out) / "01 Intro.wav");
  std::string text;
  std::getline(replaced, text);
  EXPECT_EQ(text, "someone else's");
}

// Another run sharing the folder takes a song's name while the song is
// decoded: with no_clobber the song takes the next free name at its turn,
// and the other run's file stays as it is.
TEST(ExportBatch, NoClobberNameTakenMeanwhileGoesToTheNextFreeName) {
  Harness h(1);
  h.Start({h.Song("x.mp3")}, true);
  std::ofstream(fs::path(h.out) / "x.wav") << "other run";
  h.Written(0);
  EXPECT_EQ(h.Outputs(), (std::vector<std::string>{"written x (2).wav"}));
  EXPECT_EQ(fs::file_size(fs::path(h.out) / "x.wav"), 9u);
}

// Leftovers of killed runs go in every folder the batch writes into, held
// files' part files included; files of live processes and other files stay.
TEST(ExportBatch, RemovesStalePartFilesInEveryFolderItWritesInto) {
  Harness h(1);
  const std::string dead = "2147483646";  // no such process
  const std::string live = std::to_string(platform::CurrentProcessId());
  const std::vector<std::string> stale = {"." + std::string("x.wav.") + dead + "-1.part",
                                          "sub/.y.wav." + dead + "-2.part",
                                          "sub/..y.wav." + dead + "-3.part." + dead + "-4.part"};
  const std::vector<std::string> kept = {"sub/.y.wav." + live + "-9.part", "sub/keep.wav",
                                         "other/.z.wav." + dead + "-1.part"};
  for (const std::string& name : stale) {
    fs::create_directories((fs::path(h.out) / name).parent_path());
    std::ofstream(fs::path(h.out) / name) << "x";
  }
  for (const std::string& name : kept) {
    fs::create_directories((fs::path(h.out) / name).parent_path());
    std::ofstream(fs::path(h.out) / name) << "x";
  }
  h.Start({h.Song("y.mp3", "sub")});
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(fs::path(h.out) / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(fs::path(h.out) / name)) << name;
}

TEST(ExportBatch, EmptyListFinishesAtOnce) {
  Harness h(2);
  h.Start({});
  EXPECT_TRUE(h.recorder.finished);
  EXPECT_FALSE(h.batch->Running());
}

// What the owner of an output folder can plant there does not reach past
// it: the record is used only when it is a regular file of this user with
// one name, and a link below the output folder is never written through.
TEST(ExportBatch, RecordThatIsNotATrustedFileIsNeitherReadNorWritten) {
  enum Trap { kLinkToVictim, kDanglingLink, kFifo, kLinkToDevZero, kHardLink, kTooLarge, kOthers };
  struct Case {
    const char* name;
    Trap trap;
    bool as_root_only;  // needs chown to another user
  };
  const Case cases[] = {
      {"LinkToAFileElsewhere", kLinkToVictim, false},
      {"DanglingLink", kDanglingLink, false},
      {"NamedPipe", kFifo, false},
      {"LinkToDevZero", kLinkToDevZero, false},
      {"HardLinkToAFileElsewhere", kHardLink, false},
      {"LargerThanTheLimit", kTooLarge, false},
      {"AnotherUsersFile", kOthers, true},
  };
  for (const Case& c : cases) {
    for (const bool no_clobber : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (no_clobber ? " no_clobber" : ""));
      if (c.as_root_only && platform::CurrentUserId() != 0) continue;
      // A large record of this user's own is only refused for reading.
      if (c.trap == kTooLarge && !no_clobber) continue;
      Harness h(1);
      fs::create_directories(h.out);
      const fs::path victim = h.dir / "victim.txt";
      std::ofstream(victim) << "victim\n";
      const fs::path record = fs::path(h.out) / kRecords;
      switch (c.trap) {
        case kLinkToVictim:
          fs::create_symlink(victim, record);
          break;
        case kDanglingLink:
          fs::create_symlink(h.dir / "made-by-link", record);
          break;
        case kFifo:
          ASSERT_EQ(::mkfifo(record.c_str(), 0644), 0);
          break;
        case kLinkToDevZero:
          fs::create_symlink("/dev/zero", record);
          break;
        case kHardLink:
          fs::create_hard_link(victim, record);
          break;
        case kTooLarge:
          std::ofstream(record) << "x";
          fs::resize_file(record, (64u << 20) + 1);  // sparse: no disk used
          break;
        case kOthers:
          std::ofstream(record) << "";
          ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
          break;
      }
      h.Start({h.Song("x.mp3")}, no_clobber);
      h.Written(0);
      ASSERT_TRUE(h.recorder.finished);
      EXPECT_EQ(h.Outputs(), (std::vector<std::string>{"written x.wav"}));
      std::ifstream in(victim);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "victim\n");
      EXPECT_FALSE(fs::exists(h.dir / "made-by-link"));
      ASSERT_EQ(h.recorder.warnings.size(), 1u);
      EXPECT_NE(h.recorder.warnings[0].find(kRecords), std::string::npos) << h.recorder.warnings[0];
      if (c.trap == kTooLarge) {
        EXPECT_EQ(fs::file_size(record), (64u << 20) + 1);
      }
    }
  }
}

// Lines of a record that name anything but a plain name that the song would
// take make no song "already there".
TEST(ExportBatch, RecordLinesNamingOtherFilesSkipNothing) {
  Harness h(1);
  const BatchSong a = h.Song("a.mp3");
  const BatchSong b = h.Song("b.mp3");
  h.Start({b}, true);
  h.Written(0);  // b.wav, recorded
  std::ofstream(h.dir / "victim.txt") << "victim";
  const auto source = platform::IdentifyFile(a.source);
  const auto victim = platform::IdentifyFile((h.dir / "victim.txt").string());
  const auto b_wav = platform::IdentifyFile((fs::path(h.out) / "b.wav").string());
  ASSERT_TRUE(source && victim && b_wav);
  const auto line = [&](const std::string& name, const platform::FileIdentity& wav) {
    return name + "\t" + fs::absolute(a.source).lexically_normal().string() + "\t" +
           std::to_string(source->size) + "\t" + std::to_string(source->modified_ns) + "\t" +
           std::to_string(wav.size) + "\t" + std::to_string(wav.modified_ns) + "\n";
  };
  std::ofstream(fs::path(h.out) / kRecords, std::ios::app)
      << line("../victim.txt", *victim) << line("b.wav", *b_wav) << "torn line without tabs";
  h.recorder.reports.clear();
  h.recorder.warnings.clear();
  h.Start({a}, true);
  h.Written(0);
  EXPECT_EQ(h.Outputs(), (std::vector<std::string>{"written a.wav"}));
  // The line leaving the folder and the torn one are reported; the line of
  // another song's WAV is a well-formed line that simply is not a's.
  ASSERT_EQ(h.recorder.warnings.size(), 1u);
  EXPECT_NE(h.recorder.warnings[0].find("2 lines"), std::string::npos) << h.recorder.warnings[0];
}

// A sub-folder of the output folder that is a link fails the songs that
// would go there, names the link, and nothing is written or removed where
// it points; the other songs are written.
TEST(ExportBatch, LinkBelowTheOutputFolderIsNotWrittenThrough) {
  Harness h(1);
  const fs::path elsewhere = h.dir / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string dead_part = ".notes.wav.2147483646-1.part";
  std::ofstream(elsewhere / dead_part) << "x";
  fs::create_directories(h.out);
  fs::create_directory_symlink(elsewhere, fs::path(h.out) / "Album A");
  fs::create_directories(fs::path(h.out) / "Album B");
  fs::create_directory_symlink(elsewhere, fs::path(h.out) / "Album B" / "Disc 1");
  h.Start({h.Song("one.mp3", "Album A"), h.Song("two.mp3", "Album B/Disc 1"),
           h.Song("three.mp3", "Album C")},
          false);
  h.Written(0);
  ASSERT_TRUE(h.recorder.finished);
  EXPECT_EQ(h.Outputs(),
            (std::vector<std::string>{"failed Album A/one.wav", "failed Album B/Disc 1/two.wav",
                                      "written Album C/three.wav"}));
  EXPECT_NE(h.recorder.reports[0].reason.find("\"" + h.out + "/Album A\" is a symbolic link"),
            std::string::npos)
      << h.recorder.reports[0].reason;
  EXPECT_NE(h.recorder.reports[1].reason.find("Disc 1\" is a symbolic link"), std::string::npos)
      << h.recorder.reports[1].reason;
  std::vector<std::string> there;
  for (const auto& entry : fs::directory_iterator(elsewhere)) {
    there.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(there, std::vector<std::string>{dead_part});
}

// With no_clobber, the same song given twice into one folder is written
// once and skipped once, in list order, whatever the number of engines and
// the order in which they finish; a song that failed makes its repeat fail
// the same way.
TEST(ExportBatch, NoClobberGivesTheSameResultAtEveryJobCount) {
  for (const int slots : {1, 2, 3}) {
    SCOPED_TRACE(slots);
    Harness h(slots);
    const BatchSong x = h.Song("x.mp3");
    const BatchSong y = h.Song("y.mp3");
    h.Start({x, y, x, y, x}, true);
    // Only as many songs began as there are distinct ones.
    int busy = 0;
    for (int slot = 0; slot < slots; ++slot) busy += h.batch->slot(slot).song >= 0 ? 1 : 0;
    EXPECT_EQ(busy, std::min(slots, 2));
    // y fails, x is written; the last engine settles first.
    for (int round = 0; round < 10 && !h.recorder.finished; ++round) {
      for (int slot = slots - 1; slot >= 0; --slot) {
        if (h.batch->slot(slot).song < 0) continue;
        if (h.songs_of_slot(slot) == "y.mp3") {
          h.Refused(slot);
        } else {
          h.Written(slot);
        }
      }
    }
    ASSERT_TRUE(h.recorder.finished);
    EXPECT_EQ(h.Outputs(),
              (std::vector<std::string>{"written x.wav", "failed y.wav", "skipped x.wav",
                                        "failed y.wav", "skipped x.wav"}));
    EXPECT_EQ(h.Files(), (std::vector<std::string>{kRecords, "x.wav"}));
  }
}

// A held song's failure names the WAV it was to become, not its hidden file.
TEST(ExportBatch, FailureOfAHeldSongNamesItsOutputNotThePartFile) {
  Harness h(2);
  h.Start({h.Song("a.mp3"), h.Song("b.mp3")});
  const std::string held = h.engines[1]->target;
  ASSERT_NE(held.find(".part"), std::string::npos);
  h.Error(1, "Cannot create WAV file \"" + held + "\": Read-only file system");
  h.State(1, kStateInputEnded);
  h.State(1, kStateStopped);
  h.Written(0);
  ASSERT_EQ(h.recorder.reports.size(), 2u);
  EXPECT_EQ(h.recorder.reports[1].reason,
            "Cannot create WAV file \"" + h.out + "/b.wav\": Read-only file system");
}

// Folders made for songs that wrote nothing are gone when the run ends;
// folders that hold a WAV, and folders that were there before, stay.
TEST(ExportBatch, NoFolderIsLeftBehindBySongsThatWroteNothing) {
  Harness h(1);
  fs::create_directories(fs::path(h.out) / "Old");
  h.Start({h.Song("bad.mp3", "Bad/Disc 1"), h.Song("good.mp3", "Good"), h.Song("old.mp3", "Old"),
           h.Song("http.mp3", "http:/example.com")});
  h.Refused(0);
  h.Written(0);
  h.Refused(0);
  h.Refused(0);
  ASSERT_TRUE(h.recorder.finished);
  std::vector<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(h.out)) {
    if (entry.is_directory()) folders.push_back(fs::relative(entry.path(), h.out).string());
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"Good", "Old"}));
}

// Once the batch has finished it holds no folder of the output open, so a
// drive written to can be unmounted with the window still open.
TEST(ExportBatch, FinishedBatchHoldsNoOutputFolderOpen) {
  Harness h(1);
  h.Start({h.Song("a.mp3", "Album/Disc 1"), h.Song("b.mp3", "Album")}, true);
  const auto open_below_output = [&h] {
    std::vector<std::string> open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = fs::read_symlink(entry.path(), error).string();
      if (!error && target.rfind(h.out, 0) == 0) open.push_back(target);
    }
    return open;
  };
  EXPECT_FALSE(open_below_output().empty());  // while it runs, they are open
  h.Written(0);
  h.Written(0);
  ASSERT_TRUE(h.recorder.finished);
  EXPECT_EQ(open_below_output(), std::vector<std::string>{});
}

// The WAV is written but its record line cannot be (the disk is full): the
// song fails and its WAV goes, so that the next run writes it again under
// the same name instead of a second copy.
TEST(ExportBatch, RecordThatCannotBeWrittenFailsTheSongAndRemovesItsWav) {
  Harness h(1);
  testing::TestMount disk = testing::TestMount::Tmpfs(h.out, "size=64k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs as a full disk";
  h.Start({h.Song("x.mp3")}, true);
  h.State(0, kStateInputEnded);
  h.State(0, kStateStopped);
  std::ofstream(h.engines[0]->target) << "RIFF";
  {
    std::ofstream filler(fs::path(h.out) / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  h.batch->Handle({.kind = EngineEvent::Kind::kWritten,
                   .slot = 0,
                   .text = h.engines[0]->target,
                   .facts = WavFacts{1152, 44100, 2}});
  ASSERT_TRUE(h.recorder.finished);
  EXPECT_EQ(h.Outputs(), (std::vector<std::string>{"failed x.wav"}));
  EXPECT_NE(h.recorder.reports[0].reason.find("Cannot record"), std::string::npos)
      << h.recorder.reports[0].reason;
  EXPECT_FALSE(fs::exists(fs::path(h.out) / "x.wav"));
}

}  // namespace
}  // namespace spinvert::audio
