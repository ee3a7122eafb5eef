// spinvert-cli decode: exports songs and playlists to WAV files, several
// songs at once, one engine per job.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/counted.h"
#include "analysis/mpeg_audio.h"
#include "analysis/playlist.h"
#include "analysis/song_tags.h"
#include "analysis/text_columns.h"
#include "analysis/text_encoding.h"
#include "audio/engine.h"
#include "audio/export_batch.h"
#include "audio/export_record.h"
#include "audio/portable_name.h"
#include "audio/wav_retag.h"
#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/json.h"
#include "cli/list_tree.h"
#include "cli/progress_events.h"
#include "cli/report.h"
#include "platform/platform.h"
#include "templates/expander.h"
#include "templates/macros.h"

namespace spinvert::cli {

namespace {

using Clock = std::chrono::steady_clock;

// These ids tie the three parts of option handling together: each row of kDecodeOptions carries
// one as its .id, and ParseOptions asks the parsed arguments for it. An option added here needs a
// row in the table and a line in ParseOptions that reads it.
enum DecodeOption {
  kOutput,
  kJobs,
  kQuiet,
  kKeepTree,
  kBase,
  kNoClobber,
  kUpdate,
  kPrune,
  kDryRun,
  kName,
  kPortableNames,
  kCd,
  kNoTags,
  kFrom,
  kJson,
};

// A whole number of jobs, 1 or more.
std::optional<int> ParseJobs(std::string_view text) {
  int jobs = 0;
  const char* end = text.data() + text.size();
  // Both tests are needed. A stop before the end refuses "4x", "+4" and " 4"; jobs below 1 refuses
  // "0" and "-2". Empty text and a number too large for int do reach the end, but from_chars then
  // leaves jobs at 0, so the second test turns them away too.
  if (std::from_chars(text.data(), end, jobs).ptr != end || jobs < 1) return std::nullopt;
  return jobs;
}

// The yes-or-no form of ParseJobs for the .accepts field of the --jobs row. Sharing the parser
// means that a value the table accepts cannot come back empty when ParseOptions reads it again.
bool IsJobs(std::string_view text) {
  return ParseJobs(text).has_value();
}

// Rows with .value take an argument and the others are plain switches. The --name row has no
// .accepts check: its template is judged in ParseOptions by audio::NameTemplateProblem, which can
// say what is wrong with it.
constexpr OptionRow kDecodeOptions[] = {
    {.id = kOutput,
     .name = "output",
     .letter = 'o',
     .value = "DIR",
     .needs = "a folder",
     .accepts = &IsNotEmpty,
     .help = "folder for the WAV files (made when missing)"},
    {.id = kJobs,
     .name = "jobs",
     .letter = 'j',
     .value = "N",
     .needs = "a whole number of jobs, 1 or more",
     .accepts = &IsJobs,
     .help = "cores to use (default: all): a song each, and a song\n"
             "left alone split across the idle ones"},
    {.id = kQuiet, .name = "quiet", .letter = 'q', .help = "no live display on a terminal"},
    {.id = kKeepTree,
     .name = "keep-tree",
     .help = "songs found in a folder INPUT go to the same folder\n"
             "under DIR (\"Music/A/x.mp3\" gives \"DIR/A/x.wav\");\n"
             "songs listed (\"-\", --from, playlists), and with --base\n"
             "those of folder INPUTs, keep their folder under the\n"
             "--base folder"},
    {.id = kBase,
     .name = "base",
     .value = "DIR",
     .needs = "a folder",
     .accepts = &IsNotEmpty,
     .help = "with --keep-tree: the folder from which the folders of\n"
             "listed songs and of folder INPUTs' songs start\n"
             "(default: the deepest folder holding all listed songs,\n"
             "and a folder INPUT's songs as found below it); a song\n"
             "outside it fails, so nothing is written outside the\n"
             "output folder. Paths are compared as written, \"..\"\n"
             "resolved, links not followed"},
    {.id = kNoClobber,
     .name = "no-clobber",
     .help = "skip a song whose WAV file from an earlier run is still\n"
             "there as written (it counts as skipped); replace no\n"
             "file: a song whose name is taken by any other file\n"
             "is written under the next free name, \"Name (2).wav\""},
    {.id = kUpdate,
     .name = "update",
     .help = "keep the WAV files of earlier runs in step with their\n"
             "songs: an unchanged song is skipped (no read), a\n"
             "retagged one gets new tags on its WAV (no decode), a\n"
             "moved or renamed one has its WAV moved to its new name,\n"
             "a changed one is decoded again over its WAV, new songs\n"
             "are written; like --no-clobber, no other file is\n"
             "replaced"},
    {.id = kPrune,
     .name = "prune",
     .help = "remove the WAV files written from songs that are gone\n"
             "from below the folders given as INPUT, when they are\n"
             "as written, and the folders left empty; no other file"},
    {.id = kDryRun,
     .name = "dry-run",
     .help = "print what the run would do with each song (write,\n"
             "update, retag, move, skip, remove) and change nothing"},
    {.id = kName,
     .name = "name",
     .value = "TEMPLATE",
     .needs = "a template",
     .help = "name each WAV file (without \".wav\") by TEMPLATE, with\n"
             "the keywords of 'info --format', e.g.\n"
             "--name '%A,T%/%ALB,T%/%[%%TR,R,2,0% %]%%T,T%'; a \"/\"\n"
             "of the template makes a folder (below the kept tree's\n"
             "with --keep-tree); \"/\" in a tag, control characters\n"
             "and invisible formatting characters (bidirectional\n"
             "controls, zero-width characters) become \"_\"; a\n"
             "keyword that no tag fills gives nothing and takes no\n"
             "width; %[%...%]% is kept only when its keywords are\n"
             "filled; a folder without a letter or digit is left\n"
             "out, a file name without one (\" - \") keeps the song's\n"
             "name; empty, \".\" and \"..\" parts are refused"},
    {.id = kPortableNames,
     .name = "portable-names",
     .help = "names that FAT, exFAT and NTFS take, for every file and\n"
             "folder made: : * ? \" < > | \\, control and invisible\n"
             "formatting characters become \"_\", trailing dots and\n"
             "blanks are dropped, a leading dot becomes \"_\", a\n"
             "reserved name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,\n"
             "COM¹-³, LPT¹-³, any case or extension) gets \"_\" after\n"
             "it (\"con.wav\" gives \"con_.wav\"), and names\n"
             "stay within 255 bytes, cut before \".wav\"; names that\n"
             "are not UTF-8 are read as ISO-8859-1"},
    {.id = kCd,
     .name = "cd",
     .help = "write audio-CD WAV files: 44100 Hz, 16-bit, stereo\n"
             "(other rates resampled, mono copied to both channels)"},
    {.id = kNoTags, .name = "no-tags", .help = "write bare WAV files, without the song's tags"},
    {.id = kFrom,
     .name = "from",
     .value = "FILE",
     .needs = "a file",
     .accepts = &IsNotEmpty,
     .help = "also decode the songs listed in FILE (as for \"-\")"},
    {.id = kJson,
     .name = "json",
     .help = "print one JSON object per finished song on stdout\n"
             "(schema_version, path, output, status: written,\n"
             "damaged, failed, skipped, removed or planned\n"
             "(--dry-run), reason, samples, seconds, action: write,\n"
             "update, retag, move, skip or remove, previous: the\n"
             "WAV it replaced or moved)"},
};

}  // namespace

// Stands between the two unnamed namespaces because cli/commands.h declares it extern. That
// earlier declaration also gives it external linkage, which a constexpr object would not have by
// itself, so the include must stay.
constexpr CommandTable kDecodeSpec{
    .name = "decode",
    .usage = "Usage: spinvert-cli decode -o DIR [OPTIONS] INPUT...\n",
    .summary = "decode -o DIR INPUT...   decode songs, playlists and folders into WAV files",
    .about =
        "Decodes each INPUT into a WAV file in DIR named after it with \".wav\".\n"
        "An INPUT is a song (.mp3, .mp2, .mp1), a playlist (.m3u) whose songs are\n"
        "decoded in turn, a folder (every song beneath it, in natural order;\n"
        "hidden files and folders are skipped) or \"-\": a list of songs on\n"
        "standard input, one path per line, read like a playlist (\"#\" lines are\n"
        "comments; relative paths are taken from the current folder).\n"
        "Songs with the same file name are written as \"Name.wav\", \"Name (2).wav\",\n"
        "... within one output folder. A WAV file appears only once complete.\n"
        "Files are 16-bit PCM WAV (RF64 past 4 GiB). Each carries the song's\n"
        "tags (ID3v2, APE and ID3v1, merged) after its samples, in a LIST/INFO\n"
        "chunk and an \"id3 \" chunk with the cover. Hidden part files that a\n"
        "killed run left in DIR (and in its folders written to) are removed.\n"
        "Each folder written to keeps a hidden record, \".spinvert-sources\", of\n"
        "the song each WAV file was written from (path, size, time), which\n"
        "--no-clobber reads. Results are reported in the order of the inputs.\n"
        "A song with damaged data, or one that ends before its header says, is\n"
        "written as far as it decodes, with a \"warning:\" line on stderr; the\n"
        "summary counts it \"with damage\" and it does not change the exit status.\n"
        "Each finished song is a line on stdout (\"wrote SOURCE -> OUTPUT\");\n"
        "warnings, failures and the summary go to stderr.\n",
    .options = kDecodeOptions,
    .closing =
        "Exit status: 0 when every file was written or skipped, 1 when any failed,\n"
        "2 for bad usage, 130 when interrupted (partial files are removed).\n",
};

namespace {

// The command line as DecodeRun uses it. DecodeRun keeps a reference to this object, not a copy,
// so it has to outlive the run.
struct Options {
  std::string output_folder;
  // 0 stands for "not given" while parsing; ParseOptions replaces it, so later code finds 1 or
  // more.
  int jobs = 0;
  bool quiet = false;
  bool keep_tree = false;
  std::string base;  // --base: where listed songs' folders start
  bool portable_names = false;
  bool no_clobber = false;
  bool update = false;
  bool prune = false;
  bool dry_run = false;
  bool json = false;
  bool cd = false;
  bool no_tags = false;
  // Optional, so that --name with an empty template is told apart from no --name at all: the first
  // is still checked, the second leaves the naming to the batch.
  std::optional<std::string> name_template;
  std::vector<std::string> inputs;
  std::vector<std::string> lists;  // --from
};

// Parses the arguments; returns an exit status when the command is done.
std::optional<int> ParseOptions(Args args, Options& options) {
  ParsedArgs parsed;
  // A status here means the command is already finished, so it is handed straight back and options
  // stays untouched.
  if (std::optional<int> done = ParseOrFinish(kDecodeSpec, args, parsed)) return *done;
  // When an option is repeated, its last use wins. An option that was not given yields an empty
  // string, which is unambiguous for -o and --base because their rows refuse an empty value.
  // --from is read with All instead, so its uses add up.
  const auto last = [&parsed](int id) {
    const GivenOption* given = parsed.Last(id);
    return given != nullptr ? given->value : std::string();
  };
  options.output_folder = last(kOutput);
  if (parsed.Has(kJobs)) options.jobs = *ParseJobs(last(kJobs));  // checked as it was read
  options.quiet = parsed.Has(kQuiet);
  options.keep_tree = parsed.Has(kKeepTree);
  options.base = last(kBase);
  options.no_clobber = parsed.Has(kNoClobber);
  options.update = parsed.Has(kUpdate);
  options.prune = parsed.Has(kPrune);
  options.dry_run = parsed.Has(kDryRun);
  if (parsed.Has(kName)) options.name_template = last(kName);
  options.portable_names = parsed.Has(kPortableNames);
  options.cd = parsed.Has(kCd);
  options.no_tags = parsed.Has(kNoTags);
  options.lists = parsed.All(kFrom);
  options.json = parsed.Has(kJson);
  options.inputs = std::move(parsed.operands);
  if (options.output_folder.empty()) {
    return UsageError(kDecodeSpec, "no output folder given (-o DIR)");
  }
  if (!options.base.empty() && !options.keep_tree) {
    return UsageError(kDecodeSpec, "--base needs --keep-tree");
  }
  if (options.name_template) {
    // The problem is returned as text, and an empty text means that the template can be used.
    // Checking here refuses a bad template before any input is gathered or folder made.
    if (const std::string problem = audio::NameTemplateProblem(*options.name_template);
        !problem.empty()) {
      return UsageError(kDecodeSpec, problem);
    }
  }
  // A list given with --from is enough by itself, so the command fails only when both kinds of
  // input are absent.
  if (options.inputs.empty() && options.lists.empty()) {
    return UsageError(kDecodeSpec, "no songs or playlists given");
  }
  // hardware_concurrency may return 0 when the number of cores is unknown; the max turns that into
  // one job, without which no engine would be made.
  if (options.jobs == 0)
    options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::nullopt;
}

// A song or input that gave no WAV file, and why, ready to print.
struct Failure {
  std::string text;
  std::string source;  // for an input refused before decoding: its path
  std::string reason;  // and why
};

// The songs to decode, in order, with their short forms for the live
// display, and the inputs refused before decoding.
struct Jobs {
  // songs and short_inputs run in parallel: entry i of both is the same song, and the batch's
  // reports use that index too. failures has no such pairing. It starts with the refused inputs
  // and gains the songs that fail during the run.
  std::vector<audio::BatchSong> songs;
  std::vector<std::string> short_inputs;  // under its folder input, or the file name
  std::vector<Failure> failures;
};

// Turns the inputs and lists into batch songs. A problem that is only a warning is printed at once
// and forgotten; any other becomes a Failure, which Run reports first and which makes the exit
// status 1 even if every song is written.
Jobs CollectJobs(const Options& options) {
  Jobs jobs;
  GatheredInputs gathered = GatherInputs(options.inputs, options.lists, InputKind::kSongOrPlaylist);
  // Has to come before both loops, which read the problems and the relative folders as this call
  // leaves them.
  if (options.keep_tree) KeepListedTree(gathered, options.base);
  for (const InputProblem& problem : gathered.problems) {
    const std::string text = DisplayPath(problem.path) + ": " + problem.reason;
    if (problem.warning) {
      std::fprintf(stderr, "warning: %s\n", text.c_str());
    } else {
      jobs.failures.push_back({text, problem.path, problem.reason});
    }
  }
  for (InputSong& song : gathered.songs) {
    audio::BatchSong job;
    job.relative_folder = song.relative_folder;
    // The size serves as the song's weight in the progress display. A file whose size cannot be
    // read gets 0 here and is counted as 1 byte later, so it is still passed on and can fail with
    // a proper report.
    job.size = platform::FileSize(song.path).value_or(0);
    // This is a view into song.path, so it must be used up before the path is moved into
    // job.source below. After the move it could point at emptied or freed text.
    const std::string_view file_name = platform::FileNamePart(song.path);
    jobs.short_inputs.push_back(song.relative_folder.empty()
                                    ? std::string(file_name)
                                    : platform::JoinPath(song.relative_folder, file_name));
    job.source = std::move(song.path);
    jobs.songs.push_back(std::move(job));
  }
  return jobs;
}

// The folders given as inputs, as records keep paths: --prune removes only
// WAVs of songs that were below one of them.
std::vector<std::string> PruneRoots(const std::vector<std::string>& inputs) {
  // Inputs that are songs or playlists give no root, nor does "-", even if a folder of that name
  // exists. The error_code form of is_directory answers false instead of throwing, so an input
  // folder that is itself gone gives no root either.
  std::vector<std::string> roots;
  for (const std::string& input : inputs) {
    std::error_code error;
    if (input != "-" && std::filesystem::is_directory(input, error))
      roots.push_back(audio::AbsoluteSource(input));
  }
  return roots;
}

// The command line's face of an ExportBatch: it carries the engines'
// events from its queue to the batch and prints what the batch reports.
class DecodeRun : public audio::ExportBatchListener {
 public:
  // Members are initialised in the order they are declared, and refused_ and outputs_shown_ take
  // their sizes from jobs_. jobs_ must therefore stay declared before them; the parameter jobs has
  // been moved from by then.
  DecodeRun(const Options& options, Jobs jobs)
      : options_(options),
        jobs_(std::move(jobs)),
        refused_(jobs_.failures.size()),
        live_(!options.quiet && StderrIsTerminal()),
        outputs_shown_(jobs_.songs.size()) {
    for (const audio::BatchSong& song : jobs_.songs) {
      // Each song weighs at least 1 byte, so empty files and files of unknown size still move the
      // progress: sizes 0 and 3 give a total of 4. OnSongSettled and Draw use the same minimum,
      // without which the finished share would not add up to the total.
      total_bytes_ += std::max<std::int64_t>(song.size, 1);
    }
  }

  int Run();

  // Warnings go to stderr in both output modes, which leaves stdout with nothing but JSON objects
  // under --json.
  void OnSongWarning(std::size_t /*index*/, const std::string& message) override {
    PrintLine(stderr, "warning: " + DisplayPath(message));
  }
  void OnBatchWarning(const std::string& message) override {
    PrintLine(stderr, "warning: " + DisplayPath(message));
  }
  // Only stores the name, as nothing is printed when a song starts; Draw shows it the next time it
  // runs.
  void OnSongStarted(std::size_t index, int /*slot*/, const std::string& output) override {
    outputs_shown_[index] = output;
  }
  void OnSongSettled(const audio::SongReport& report) override;
  void OnWavRemoved(const std::string& wav, const std::string& source) override;

 private:
  void Draw();
  void ClearDisplay();
  void PrintLine(std::FILE* stream, const std::string& line);
  void PrintSummary(double wall_seconds, bool interrupted);

  const Options& options_;
  Jobs jobs_;
  // Fixed before the run because jobs_.failures keeps growing with songs that fail later. The
  // summary adds it to the number of songs: 10 songs and 2 refused inputs are reported as "of 12
  // files".
  const std::size_t refused_;  // inputs refused before decoding
  const bool live_;
  std::vector<std::string> outputs_shown_;  // what each song is being written as
  // A member rather than a local of Run, so it outlives the engines and relays there that put
  // events into it.
  EventQueue events_;
  // Empty until Run has made the engines. Draw, PrintSummary and OnSongSettled use it unchecked,
  // so none of them may be called earlier; PrintLine does not need it and can report refused
  // inputs before that.
  std::unique_ptr<audio::ExportBatch> batch_;
  std::int64_t total_bytes_ = 0;
  std::int64_t done_bytes_ = 0;
  // Number of display lines now on the terminal, with the cursor on the line below them. 0 means
  // that there is nothing to move over or erase.
  int drawn_lines_ = 0;
  // Set when the object is built, which is after CollectJobs has finished. Times and the real-time
  // factor therefore include making the engines but not searching folders and reading lists.
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_{};
};

// What a report's line says it did: "wrote", "retagged", ... or, in a dry
// run, "would write", "would retag", ...
std::string DoneWord(const audio::SongReport& report) {
  using audio::SongAction;
  // A planned report takes the plain verb from ActionWord, so a planned retag reads "would retag";
  // the past forms below are for work that was really done.
  if (report.planned) return std::string("would ") + audio::ActionWord(report.action);
  switch (report.action) {
    case SongAction::kUpdate:
      return "updated";
    case SongAction::kRetag:
      return "retagged";
    case SongAction::kMove:
      return "moved";
    case SongAction::kSkip:
      return "skipped";
    case SongAction::kRemove:
      return "removed";
    // Leaves the switch for the return at the end. There is no default label, so a compiler that
    // checks switches over enums can point out an action that was added but has no word here.
    case SongAction::kWrite:
      break;
  }
  return "wrote";
}

// Reports one song. A failure is printed on stderr in both modes and remembered for the summary
// and the exit status; other results are a line on stdout, or an object with --json. A cancelled
// song prints nothing and adds no progress; only the summary counts it.
void DecodeRun::OnSongSettled(const audio::SongReport& report) {
  using audio::SongResult;
  if (report.result == SongResult::kCancelled) return;  // counted as not decoded
  const audio::BatchSong& song = jobs_.songs[report.index];
  done_bytes_ += std::max<std::int64_t>(song.size, 1);
  // Cancelled songs are taken off the count: 5 settled, 2 of them cancelled, out of 12 songs gives
  // "[3/12] ". Refused inputs are not part of the 12, unlike in the summary.
  const std::string position =
      "[" + std::to_string(batch_->counts().settled - batch_->counts().cancelled) + "/" +
      std::to_string(jobs_.songs.size()) + "] ";
  std::string arrow = DisplayPath(song.source) + " -> " + DisplayPath(report.output);
  if (!report.previous.empty()) arrow += " (was " + DisplayPath(report.previous) + ")";
  if (report.result == SongResult::kFailed) {
    jobs_.failures.push_back({DisplayPath(report.reason), song.source, report.reason});
    PrintLine(stderr, position + "failed: " + jobs_.failures.back().text);
  } else if (!options_.json) {
    // Either the result or the action can say that a song is skipped, and both are accepted so
    // that a dry run's planned skip also shows its reason. For other outcomes the text line leaves
    // the reason out.
    const bool skipped =
        report.result == SongResult::kSkipped || report.action == audio::SongAction::kSkip;
    PrintLine(stdout, position + DoneWord(report) + " " + arrow +
                          (skipped && !report.reason.empty() ? ": " + report.reason : ""));
  }
  // Not an else of the branches above: with --json a failed song gets its line on stderr and its
  // object here. In the object "failed" outranks "planned", so a dry run still shows which songs
  // would not work.
  if (options_.json) {
    PrintLine(stdout, JsonObject()
                          .Add("schema_version", std::int64_t{kJsonSchemaVersion})
                          .AddPathWithEncoding("path", song.source)
                          .AddPathWithEncoding("output", report.output)
                          .Add("status", report.planned && report.result != SongResult::kFailed
                                             ? "planned"
                                             : audio::ResultWord(report.result))
                          .AddUtf8OrNull("reason", report.reason)
                          .Add("samples", report.samples)
                          .AddNumber("seconds", report.seconds())
                          .Add("action", audio::ActionWord(report.action))
                          .AddUtf8OrNull("previous", report.previous)
                          .str());
  }
}

// Reports a WAV pruned, or in a dry run one that would be. It belongs to no song of this run, so
// there is no "[n/m]" position and done_bytes_ does not move. In the JSON object, path is the song
// that is gone and output is its WAV.
void DecodeRun::OnWavRemoved(const std::string& wav, const std::string& source) {
  const std::string word = options_.dry_run ? "would remove " : "removed ";
  if (options_.json) {
    PrintLine(stdout, JsonObject()
                          .Add("schema_version", std::int64_t{kJsonSchemaVersion})
                          .AddPathWithEncoding("path", source)
                          .AddPathWithEncoding("output", wav)
                          .Add("status", options_.dry_run ? "planned" : "removed")
                          .Add("reason", "its song is gone")
                          .Add("samples", std::int64_t{0})
                          .AddNumber("seconds", 0)
                          .Add("action", "remove")
                          .AddNull("previous")
                          .str());
  } else {
    PrintLine(stdout, word + DisplayPath(wav) + ": its song " + DisplayPath(source) + " is gone");
  }
}

void DecodeRun::ClearDisplay() {
  if (live_ && drawn_lines_ > 0) {
    // Moves the cursor up to the first display line and erases from there to the end of the
    // screen. The test for more than 0 lines matters, since terminals commonly take a count of 0
    // as 1 and would erase a line of ordinary output.
    std::fprintf(stderr, "\x1b[%dF\x1b[J", drawn_lines_);
    std::fflush(stderr);
    drawn_lines_ = 0;
  }
}

void DecodeRun::PrintLine(std::FILE* stream, const std::string& line) {
  // The live display is drawn again below the new line.
  ClearDisplay();
  std::fprintf(stream, "%s\n", line.c_str());
  // stdout and stderr may share one terminal but are buffered separately. Without the flush, a
  // line for stdout could come out after a later redraw and land inside the display, which would
  // upset the count of lines to move over.
  std::fflush(stream);
}

// Redraws the display: one line for each busy slot and a last line for the whole run. Run calls it
// after every wait, so it limits itself to one redraw in 100 ms; after PrintLine has cleared the
// display it may stay away until that time has passed.
void DecodeRun::Draw() {
  if (!live_) return;
  const Clock::time_point now = Clock::now();
  if (now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;

  // One column less than the terminal has, so 80 gives 79. A line that wrapped would take two rows
  // while drawn_lines_ counts it as one, and the next redraw would start too low.
  const auto columns = static_cast<std::size_t>(std::max(20, TerminalColumns() - 1));
  std::vector<std::string> lines;
  double active_bytes = 0;
  const std::string folder_prefix = options_.output_folder + "/";
  for (int i = 0; i < batch_->slot_count(); ++i) {
    const audio::ExportBatch::SlotView slot = batch_->slot(i);
    // A negative song number marks a slot with nothing to decode, which gets no line.
    if (slot.song < 0) continue;
    const auto index = static_cast<std::size_t>(slot.song);
    const audio::BatchSong& song = jobs_.songs[index];
    // A range of 0 gives no basis for a percentage, so the song shows 0% instead of dividing by
    // zero.
    const double fraction = slot.range > 0 ? static_cast<double>(slot.offset) / slot.range : 0.0;
    // Turns the decoded share into file bytes, the unit of done_bytes_ and total_bytes_: a song of
    // 4,000,000 bytes that is half decoded counts as 2,000,000.
    active_bytes += fraction * static_cast<double>(std::max<std::int64_t>(song.size, 1));
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(fraction * 100));
    std::string output = outputs_shown_[index];
    // Shortens the name to its part below the output folder: with -o out, "out/A/x.wav" is shown
    // as "A/x.wav".
    if (output.rfind(folder_prefix, 0) == 0) output.erase(0, folder_prefix.size());
    lines.push_back(percent + DisplayPath(jobs_.short_inputs[index]) + " -> " +
                    DisplayPath(output));
  }
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double done = total_bytes_ > 0 ? (static_cast<double>(done_bytes_) + active_bytes) /
                                             static_cast<double>(total_bytes_)
                                       : 1.0;
  const audio::BatchCounts& counts = batch_->counts();
  std::string overall = std::to_string(counts.settled - counts.cancelled) + " of " +
                        Counted(jobs_.songs.size(), "file", "files") + ", " + ClockText(elapsed) +
                        " elapsed";
  // Assumes that the rest goes at the pace so far: 30 s for a share of 0.25 leaves 30 * 0.75 /
  // 0.25 = 90 s. Up to 1% the guess would be too rough, and a share of 0 would divide by zero; at
  // 1 nothing is left to estimate.
  if (done > 0.01 && done < 1.0) {
    overall += ", about " + ClockText(elapsed * (1.0 - done) / done) + " left";
  }
  lines.push_back(overall);

  std::string text;
  // Writes over the old display rather than clearing it first, which would flicker. Each line
  // erases what remained to its right, and the last code erases the rows left over when fewer
  // slots are busy than before.
  if (drawn_lines_ > 0) text += "\x1b[" + std::to_string(drawn_lines_) + "F";
  for (const std::string& line : lines) {
    text += CutToColumns(line, columns) + "\x1b[K\n";
  }
  text += "\x1b[J";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  drawn_lines_ = static_cast<int>(lines.size());
}

void DecodeRun::PrintSummary(double wall_seconds, bool interrupted) {
  ClearDisplay();
  const audio::BatchCounts& counts = batch_->counts();
  char text[200];
  std::snprintf(text, sizeof text, " to %s in %.1f s", DisplayPath(options_.output_folder).c_str(),
                wall_seconds);
  std::string summary = "Wrote " + std::to_string(counts.written) + " of " +
                        Counted(jobs_.songs.size() + refused_, "file", "files") + text;
  // The factor is seconds of audio per second of run time: 3600 s of audio in 60 s gives 60.0. It
  // is left out when no time was measured or no audio was decoded, as in a run that only skips.
  if (wall_seconds > 0 && counts.audio_seconds > 0) {
    std::snprintf(text, sizeof text, " (%s of audio, real-time factor %.1f)",
                  ClockText(counts.audio_seconds).c_str(), counts.audio_seconds / wall_seconds);
    summary += text;
  }
  // Written, but the engine warned: damaged data skipped or a stream that
  // ended early. The warning lines above name them.
  if (counts.damaged > 0) summary += "; " + std::to_string(counts.damaged) + " with damage";
  using audio::SongAction;
  // The wording counts updated songs among the written ones, while retagged, moved, skipped and
  // removed files are listed beside them with counts of their own.
  const std::size_t updated = counts.of(SongAction::kUpdate);
  if (updated > 0) summary += " (" + std::to_string(updated) + " of them over their earlier WAV)";
  if (counts.of(SongAction::kRetag) > 0)
    summary += "; " + std::to_string(counts.of(SongAction::kRetag)) + " retagged";
  if (counts.of(SongAction::kMove) > 0)
    summary += "; " + std::to_string(counts.of(SongAction::kMove)) + " moved";
  if (counts.skipped > 0) {
    summary += "; " + std::to_string(counts.skipped) + " skipped, " +
               (options_.update ? "up to date" : "already there");
  }
  if (counts.of(SongAction::kRemove) > 0)
    summary += "; " + std::to_string(counts.of(SongAction::kRemove)) + " removed, their songs gone";
  // Replaces the whole sentence built so far, since nothing was written. The list of failures
  // further down is still printed.
  if (options_.dry_run) {
    summary = "Dry run, nothing changed in " + DisplayPath(options_.output_folder) + ": would ";
    // Paired with counts.actions by position, so the words must keep the order of
    // audio::SongAction, with one word for each of the kSongActions entries. Too few words would
    // make the loop read past the end of the array.
    const char* words[] = {"write", "update", "retag", "move", "skip", "remove"};
    for (std::size_t i = 0; i < audio::kSongActions; ++i) {
      summary +=
          std::string(i == 0 ? "" : ", ") + words[i] + " " + std::to_string(counts.actions[i]);
    }
    if (counts.failed > 0) summary += "; " + std::to_string(counts.failed) + " would fail";
  }
  std::fprintf(stderr, "%s.\n", summary.c_str());
  if (interrupted) {
    std::fprintf(stderr, "Interrupted: %s not decoded; partial files were removed.\n",
                 Counted(counts.cancelled, "song", "songs").c_str());
  }
  // Holds the inputs refused at the start and the songs that failed on the way. They were printed
  // when they happened, but on a long run those lines are far above the summary.
  if (!jobs_.failures.empty()) {
    std::fprintf(stderr, "Failed (%zu):\n", jobs_.failures.size());
    for (const Failure& failure : jobs_.failures) {
      std::fprintf(stderr, "  %s\n", failure.text.c_str());
    }
  }
  std::fflush(stderr);
}

// Makes the output folder, reports refused inputs, runs the batch to its end or to an interrupt,
// and prints the summary. Returns 1 when the folder or an engine cannot be made, 130 after an
// interrupt, and otherwise 1 if anything failed and 0 if not.
int DecodeRun::Run() {
  std::error_code error;
  if (!options_.dry_run) std::filesystem::create_directories(options_.output_folder, error);
  // The second test catches a path that gave no error and yet is not a folder. A dry run skips
  // both, so it works with an output folder that does not exist and does not create it.
  if (error || (!options_.dry_run && !std::filesystem::is_directory(options_.output_folder))) {
    const std::string reason = error ? error.message() : "a file of that name is in the way";
    std::fprintf(stderr, "spinvert-cli decode: cannot make the output folder %s: %s\n",
                 DisplayPath(options_.output_folder).c_str(), reason.c_str());
    return 1;
  }
  // The batch never sees these inputs, so they are reported here, ahead of the songs. They are in
  // jobs_.failures already and must not be added again.
  for (const Failure& failure : jobs_.failures) {
    PrintLine(stderr, "failed: " + failure.text);
    if (options_.json) {
      PrintLine(stdout, JsonObject()
                            .Add("schema_version", std::int64_t{kJsonSchemaVersion})
                            .AddPathWithEncoding("path", failure.source)
                            .AddNull("output")
                            .AddBool("output_latin1", false)
                            .Add("status", "failed")
                            .AddUtf8OrNull("reason", failure.reason)
                            .Add("samples", std::int64_t{0})
                            .AddNumber("seconds", 0)
                            .Add("action", "write")
                            .AddNull("previous")
                            .str());
    }
  }

  // Lives until Run returns, so it also covers the shutdown after the loop, in which partial files
  // are removed.
  InterruptGuard interrupt_guard;
  // More engines than songs would stand idle: 8 jobs and 3 songs make 3 slots.
  const std::size_t slot_count =
      std::min<std::size_t>(static_cast<std::size_t>(options_.jobs), jobs_.songs.size());
  // The order of these vectors matters. Locals are destroyed in reverse, so the relays outlive the
  // engines that hold plain pointers to them. Keeping each object behind a unique_ptr leaves its
  // address unchanged while the vectors grow.
  std::vector<std::unique_ptr<audio::EngineEventRelay>> listeners;
  std::vector<std::unique_ptr<audio::AudioEngine>> engines;
  std::vector<std::unique_ptr<audio::BatchEngine>> controls;
  std::vector<audio::BatchEngine*> slots;
  try {
    for (std::size_t i = 0; i < slot_count; ++i) {
      // The slot number goes into the relay, so that an event taken from the shared queue can be
      // matched to the engine it came from.
      listeners.push_back(
          std::make_unique<audio::EngineEventRelay>(QueueingRelay(events_, static_cast<int>(i))));
      engines.push_back(std::make_unique<audio::AudioEngine>(listeners.back().get()));
      engines.back()->Init();
      controls.push_back(audio::BatchEngineFor(*engines.back()));
      slots.push_back(controls.back().get());
    }
  } catch (const audio::EngineError& failure) {
    std::fprintf(stderr, "spinvert-cli decode: %s\n", failure.what());
    return 1;
  }
  batch_ = std::make_unique<audio::ExportBatch>(slots, *this);
  audio::BatchOptions batch_options;
  batch_options.output_folder = options_.output_folder;
  batch_options.cd = options_.cd;
  batch_options.no_clobber = options_.no_clobber;
  batch_options.update = options_.update;
  batch_options.prune = options_.prune;
  batch_options.prune_roots = PruneRoots(options_.inputs);
  batch_options.dry_run = options_.dry_run;
  // The full number of jobs, not the number of slots: with 8 jobs and a single song there is one
  // engine, and the batch can split that song across the other cores.
  batch_options.cores = static_cast<unsigned>(options_.jobs);
  batch_options.tags = !options_.no_tags;
  batch_options.names.keep_tree = options_.keep_tree;
  batch_options.names.name_template = options_.name_template;
  batch_options.names.portable_names = options_.portable_names;
  batch_->Start(batch_options, jobs_.songs);

  bool interrupted = false;
  while (batch_->Running()) {
    if (InterruptGuard::Interrupted()) {
      interrupted = true;
      break;
    }
    // Engines only queue their events; they are handled here, on the thread that also draws, so
    // the printing done from Handle needs no lock. The 100 ms limit lets the loop notice an
    // interrupt and refresh the elapsed time even when no event comes.
    for (const EngineEvent& event : events_.Wait(std::chrono::milliseconds(100)))
      batch_->Handle(event);
    Draw();
  }
  // A song still decoding is given up and its partial file removed; one
  // whose last frame was decoded is put in place and still reported, unless
  // its tags are still being read (a cover of hundreds of megabytes). The
  // engines carry out the Stop and Close before they go, so once they are
  // gone every report is in the queue.
  batch_->Abort();
  engines.clear();
  for (const EngineEvent& event : events_.Wait(std::chrono::milliseconds(0))) batch_->Handle(event);
  // Comes after the last events are handled, so the batch has every report from the engines before
  // it is told that they are gone.
  batch_->EnginesStopped();

  const double wall = std::chrono::duration<double>(Clock::now() - start_).count();
  PrintSummary(wall, interrupted);
  // An interrupt decides the status even when songs also failed. 130 is the shell convention for a
  // program ended by Ctrl-C: 128 plus signal number 2.
  if (interrupted) return 130;
  return jobs_.failures.empty() ? 0 : 1;
}

}  // namespace

// Sets the test hooks first, then parses, gathers and runs. Inputs are searched only once the
// options are known to be good, so a usage error costs no walk through folders.
int RunDecode(Args args) {
  // For tests: SPINVERT_TEST_RETAG_STOP=1 stops the process in the middle
  // of an in-place retag, so a test can kill it there.
  if (const char* stop = std::getenv("SPINVERT_TEST_RETAG_STOP"); stop != nullptr && *stop == '1') {
    audio::SetRetagStepHookForTesting([] { platform::StopThisProcess(); });
  }
  // For tests: SPINVERT_TEST_SPLIT_PARTS=N splits every song that can be
  // split into N parts, however short, to show the joined WAV is exact.
  if (const char* parts = std::getenv("SPINVERT_TEST_SPLIT_PARTS"); parts != nullptr) {
    audio::ForceSongSplitForTesting(static_cast<unsigned>(std::strtoul(parts, nullptr, 10)));
  }
  Options options;
  if (std::optional<int> done = ParseOptions(args, options)) return *done;
  // options is declared before run and so destroyed after it, as the reference kept by DecodeRun
  // requires.
  DecodeRun run(options, CollectJobs(options));
  return run.Run();
}

}  // namespace spinvert::cli
