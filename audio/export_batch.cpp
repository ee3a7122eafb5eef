#include "audio/export_batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "analysis/playlist.h"
#include "analysis/song_tags.h"
#include "audio/engine.h"
#include "audio/messages.h"
#include "platform/folder.h"
#include "platform/platform.h"

namespace spinvert::audio {

namespace {

constexpr const char* kRecordsName = ".spinvert-sources";
// A record larger than this is not read (a real one holds about 200 bytes
// a song: 300,000 songs in one folder), nor a line longer than this.
constexpr std::size_t kRecordLimit = 64u << 20;
constexpr std::size_t kRecordLineLimit = 64u << 10;

class EngineBatchControls : public BatchEngine {
 public:
  explicit EngineBatchControls(AudioEngine& engine) : engine_(engine) {}
  void OutputClose() override { engine_.OutputClose(); }
  void Stop() override { engine_.Stop(); }
  void SetInputName(const std::string& path) override { engine_.SetInputName(path); }
  void OutputOpen(const std::string& target, WavTags tags,
                  std::shared_ptr<const platform::Folder> folder) override {
    engine_.OutputOpen(target, std::move(tags), std::move(folder));
  }
  void Play() override { engine_.Play(); }

 private:
  AudioEngine& engine_;
};

// A song's merged tags, read once for its name and its WAV's tag chunks.
// Only a regular file is read: opening a named pipe would wait for a
// writer, and take the data from the engine.
SongTags TagsOf(const std::string& source, bool with_picture_data) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(source, error)) return {};
  return ReadSongTags(source, with_picture_data);
}

// The song's path as records keep it: absolute, without "." and "..".
std::string AbsoluteSource(const std::string& source) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(source, error);
  if (error) return source;
  return path.lexically_normal().string();
}

// A field of a record line: no tab or line break inside.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      const char* begin = text.data() + i + 1;
      if (std::from_chars(begin, begin + 2, value, 16).ptr == begin + 2) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::int64_t ToNumber(const std::string& text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The serial of a held file's part name. The WavWriter numbers its own part
// files from 0 in this process; held files count down from the top, so a
// held file never takes the name of a file a writer has open.
unsigned NextHeldSerial() {
  static std::atomic<unsigned> next{0xFFFFFFFFu};
  return next--;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// True when `name` is a plain name in a folder: no separator, not "." or
// "..", no NUL.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// True when `name` is a name the batch gives a song that wants `wanted`:
// that name or its numbered form "STEM (N).EXT", the stem shortened when
// the number made the name too long.
bool IsNameFor(std::string_view name, std::string_view wanted) {
  if (name == wanted) return true;
  const std::size_t dot = wanted.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? "" : wanted.substr(dot);
  const std::string_view stem = wanted.substr(0, wanted.size() - extension.size());
  if (!name.ends_with(extension) || !name.ends_with(")" + std::string(extension))) return false;
  std::string_view rest = name.substr(0, name.size() - extension.size() - 1);
  const std::size_t open = rest.rfind(" (");
  if (open == std::string_view::npos) return false;
  const std::string_view number = rest.substr(open + 2);
  if (number.empty() || number.front() == '0' ||
      number.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const std::string_view named_stem = rest.substr(0, open);
  constexpr std::size_t kMaxNameBytes = 255;
  return named_stem == stem || (name.size() + 8 > kMaxNameBytes && stem.starts_with(named_stem));
}

}  // namespace

std::unique_ptr<BatchEngine> BatchEngineFor(AudioEngine& engine) {
  return std::make_unique<EngineBatchControls>(engine);
}

const char* ResultWord(SongResult result) {
  switch (result) {
    case SongResult::kWritten:
      return "written";
    case SongResult::kDamaged:
      return "damaged";
    case SongResult::kFailed:
      return "failed";
    case SongResult::kSkipped:
      return "skipped";
    case SongResult::kCancelled:
      return "cancelled";
  }
  return "failed";
}

std::string SongLine(const std::string& song, const std::string& reason) {
  return reason.find(song) != std::string::npos ? reason : song + ": " + reason;
}

// What a record line says about one WAV written from one song.
struct Record {
  std::string wav_name;
  std::string source;  // absolute
  std::int64_t source_size = 0;
  std::int64_t source_modified_ns = 0;
  std::int64_t wav_size = 0;
  std::int64_t wav_modified_ns = 0;
};

struct ExportBatch::Folder {
  std::string path;
  // Opened without following links below the output folder; empty when it
  // could not be, and then `error` says why and every song there fails.
  std::shared_ptr<const platform::Folder> handle;
  std::string error;
  UniqueNames names;  // the names taken in this run, without regard to case
  bool records_read = false;
  bool records_refused = false;  // the record is not a file to trust: not read, not written
  std::unordered_map<std::string, std::vector<Record>> records;  // by source, oldest first
  std::unordered_map<std::string, std::size_t>
      begun;  // no_clobber: source -> first entry of this run
};

struct ExportBatch::Slot {
  explicit Slot(BatchEngine& e) : engine(&e), song(e) {}
  BatchEngine* engine;
  SongExport song;  // lives across runs: it drops an aborted song's late reports
  int entry = -1;
  unsigned offset = 0;
  unsigned range = 0;
  double seconds = 0;
};

struct ExportBatch::Entry {
  enum class State { kQueued, kRunning, kSettled, kReported };
  State state = State::kQueued;
  bool direct = false;    // the engine writes to the final name
  std::string target;     // where the engine puts the file
  int duplicate_of = -1;  // no_clobber: an earlier entry of the same song and folder
  WavFacts facts;
  SongReport report;
};

ExportBatch::ExportBatch(std::vector<BatchEngine*> engines, ExportBatchListener& listener)
    : listener_(listener) {
  slots_.reserve(engines.size());
  for (BatchEngine* engine : engines) slots_.emplace_back(*engine);
}

ExportBatch::~ExportBatch() = default;

const OutputName& ExportBatch::Wanted(const BatchSong& song) {
  static const OutputName kOutputFolder{};
  if (songs_.empty() || &song < songs_.data() || &song >= songs_.data() + songs_.size()) {
    return kOutputFolder;  // the output folder itself
  }
  std::optional<OutputName>& wanted = wanted_[static_cast<std::size_t>(&song - songs_.data())];
  if (!wanted) wanted = WantedOutputName(song.source, song.relative_folder, options_.names);
  return *wanted;
}

void ExportBatch::Start(BatchOptions options, std::vector<BatchSong> songs) {
  options_ = std::move(options);
  songs_ = std::move(songs);
  entries_.assign(songs_.size(), Entry{});
  wanted_.assign(songs_.size(), std::nullopt);
  folders_.clear();
  made_folders_.clear();
  next_start_ = 0;
  next_commit_ = 0;
  counts_ = BatchCounts{};
  counts_.songs = songs_.size();
  running_ = true;
  stopping_ = false;
  for (Slot& slot : slots_) slot.entry = -1;
  FolderOf(BatchSong{});  // the output folder's leftovers go first
  Fill();
  FinishIfDone();
}

std::string ExportBatch::FolderPath(const BatchSong& song) {
  const std::string& folder = Wanted(song).folder;
  return folder.empty() ? options_.output_folder
                        : platform::JoinPath(options_.output_folder, folder);
}

ExportBatch::Folder& ExportBatch::FolderOf(const BatchSong& song) {
  const std::string path = FolderPath(song);
  std::unique_ptr<Folder>& entry = folders_[path];
  const bool added = entry == nullptr;
  if (added) entry = std::make_unique<Folder>();
  Folder& folder = *entry;
  if (added) {
    folder.path = path;
    // Made where missing, never through a link below the output folder.
    platform::FolderResult opened = platform::Folder::Open(
        options_.output_folder, Wanted(song).folder, /*make=*/true, &made_folders_);
    if (opened.ok()) {
      folder.handle = std::make_shared<const platform::Folder>(opened.take());
      RemoveStalePartFiles(*folder.handle);  // leftovers of a killed run
    } else {
      folder.error = opened.status().text();
    }
  }
  return folder;
}

std::string ExportBatch::FreeName(const BatchSong& song) {
  Folder& folder = FolderOf(song);
  const std::string wanted = Wanted(song).file;
  std::string name = folder.names.Peek(wanted);
  if (!options_.no_clobber || folder.handle == nullptr) return name;
  // A file of that name is left as it is: the song takes the next name.
  while (folder.handle->Stat(name)) {
    folder.names.Claim(wanted);
    name = folder.names.Peek(wanted);
  }
  return name;
}

void ExportBatch::RefuseRecord(Folder& folder, const std::string& reason) {
  folder.records_refused = true;
  folder.records.clear();
  listener_.OnBatchWarning(messages::RecordNotUsed(reason));
}

void ExportBatch::ReadRecords(Folder& folder) {
  folder.records_read = true;
  std::string contents;
  const platform::Status read =
      folder.handle->ReadTrustedFile(kRecordsName, kRecordLimit, contents);
  if (!read.ok()) {
    if (read.code() != ENOENT) RefuseRecord(folder, read.text());
    return;
  }
  std::size_t ignored = 0;
  for (std::size_t at = 0; at < contents.size();) {
    std::size_t end = contents.find('\n', at);
    const bool whole = end != std::string::npos;
    if (!whole) end = contents.size();
    const std::string_view line(contents.data() + at, end - at);
    at = end + 1;
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string_view::npos ? line.npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    Record record;
    if (whole && line.size() <= kRecordLineLimit && fields.size() == 6) {
      record = Record{Unescape(std::string(fields[0])), Unescape(std::string(fields[1])),
                      ToNumber(std::string(fields[2])), ToNumber(std::string(fields[3])),
                      ToNumber(std::string(fields[4])), ToNumber(std::string(fields[5]))};
    }
    // A line cut by a killed run, or one Spinvert did not write.
    if (!IsPlainName(record.wav_name) || record.source.empty()) {
      if (!line.empty()) ++ignored;
      continue;
    }
    folder.records[record.source].push_back(std::move(record));
  }
  if (ignored > 0) {
    listener_.OnBatchWarning(
        messages::RecordLinesIgnored(platform::JoinPath(folder.path, kRecordsName), ignored));
  }
}

void ExportBatch::Fill() {
  for (Slot& slot : slots_) {
    while (slot.entry < 0 && !stopping_ && next_start_ < songs_.size()) {
      Begin(slot, next_start_++);
      CommitInOrder();
    }
  }
}

void ExportBatch::Begin(Slot& slot, std::size_t index) {
  const BatchSong& song = songs_[index];
  Entry& entry = entries_[index];
  // A name template reads the tags the WAV carries: one read serves both.
  std::optional<SongTags> tags;
  if (options_.names.name_template && !wanted_[index]) {
    tags = TagsOf(song.source, options_.tags);
    wanted_[index] = WantedOutputName(song.source, song.relative_folder, options_.names, &*tags);
  }
  entry.report.index = index;
  Folder& folder = FolderOf(song);
  if (folder.handle == nullptr) {
    // A link or a file where a folder should be: nothing is written there.
    entry.report.result = SongResult::kFailed;
    entry.report.output = platform::JoinPath(folder.path, FreeName(song));
    entry.report.reason = messages::CannotCreateWav(entry.report.output, folder.error);
    entry.state = Entry::State::kSettled;
    return;
  }
  if (options_.no_clobber) {
    // The same song into the same folder again in this run: it follows the
    // first one at its turn (CommitInOrder), whatever the number of engines.
    const auto [first, inserted] = folder.begun.emplace(AbsoluteSource(song.source), index);
    if (!inserted) {
      entry.duplicate_of = static_cast<int>(first->second);
      entry.state = Entry::State::kSettled;
      return;
    }
    if (!folder.records_read) ReadRecords(folder);
    // Skipped only when a WAV written from this very song, under a name
    // the song would take, is still there as it was written.
    const std::string source = AbsoluteSource(song.source);
    const std::optional<platform::FileIdentity> now = platform::IdentifyFile(song.source);
    const std::string wanted = Wanted(song).file;
    const std::vector<Record>& records = folder.records[source];
    for (auto it = records.rbegin(); now && it != records.rend(); ++it) {
      if (it->source_size != now->size || it->source_modified_ns != now->modified_ns ||
          !IsNameFor(it->wav_name, wanted)) {
        continue;
      }
      const std::optional<platform::Folder::Entry> there = folder.handle->Stat(it->wav_name);
      if (there && there->regular && there->identity.size == it->wav_size &&
          there->identity.modified_ns == it->wav_modified_ns) {
        entry.report.result = SongResult::kSkipped;
        entry.report.output = platform::JoinPath(folder.path, it->wav_name);
        entry.report.reason = kAlreadyThere;
        entry.state = Entry::State::kSettled;
        return;
      }
    }
  }

  const std::string name = FreeName(song);
  // Straight to the final name only when every song before has settled and
  // no other run may take the name meanwhile (see the header).
  entry.direct = next_commit_ == index && !options_.no_clobber;
  entry.target = platform::JoinPath(
      folder.path,
      entry.direct ? name : PartFileName(name, platform::CurrentProcessId(), NextHeldSerial()));
  entry.report.output = platform::JoinPath(folder.path, name);
  entry.state = Entry::State::kRunning;
  slot.entry = static_cast<int>(index);
  slot.offset = 0;
  slot.range = 0;
  slot.seconds = 0;
  slot.engine->SetInputName(song.source);
  std::vector<std::string> tag_warnings;
  WavTags wav_tags;
  if (options_.tags) {
    if (!tags) tags = TagsOf(song.source, true);
    tag_warnings = std::move(tags->warnings);
    wav_tags = WavTagsFrom(*tags);
  }
  tags.reset();  // the cover is held once, by the WAV's tags
  slot.engine->OutputOpen((options_.cd ? "wav-cd:" : "wav:") + entry.target, std::move(wav_tags),
                          folder.handle);
  slot.song.Begin();
  slot.engine->Play();
  listener_.OnSongStarted(index, static_cast<int>(&slot - slots_.data()), entry.report.output);
  // Told, not counted as damage: the audio is whole.
  for (const std::string& warning : tag_warnings) {
    listener_.OnSongWarning(index, SongLine(song.source, warning));
  }
}

void ExportBatch::Settled(Slot& slot) {
  Entry& entry = entries_[static_cast<std::size_t>(slot.entry)];
  slot.entry = -1;
  const SongExport& song = slot.song;
  SongReport& report = entry.report;
  report.warnings = song.warnings();
  switch (song.outcome()) {
    case ExportOutcome::kWritten:
      report.result = SongResult::kWritten;
      break;
    case ExportOutcome::kWrittenWithWarnings:
      report.result = SongResult::kDamaged;
      for (const std::string& warning : report.warnings) {
        report.reason += (report.reason.empty() ? "" : "; ") + warning;
      }
      break;
    case ExportOutcome::kFailed:
      report.result = SongResult::kFailed;
      report.reason = song.reason();
      // The engine names the file it was given; a held file's hidden name
      // means nothing to the user, the name the song was to take does.
      if (!entry.direct) ReplaceAll(report.reason, entry.target, report.output);
      break;
    case ExportOutcome::kPending:
    case ExportOutcome::kCancelled:
      report.result = SongResult::kCancelled;
      break;
  }
  entry.state = Entry::State::kSettled;
  CommitInOrder();
  Fill();
  FinishIfDone();
}

void ExportBatch::CommitInOrder() {
  while (next_commit_ < entries_.size() && entries_[next_commit_].state == Entry::State::kSettled) {
    Entry& entry = entries_[next_commit_];
    Commit(entry);
    ++next_commit_;
    Report(entry);
  }
}

void ExportBatch::Commit(Entry& entry) {
  SongReport& report = entry.report;
  const BatchSong& song = songs_[report.index];
  if (entry.duplicate_of >= 0) {
    const SongReport& first = entries_[static_cast<std::size_t>(entry.duplicate_of)].report;
    const bool written =
        first.result == SongResult::kWritten || first.result == SongResult::kDamaged;
    report.result = written ? SongResult::kSkipped : first.result;
    report.output = first.output;
    report.reason = written ? kAlreadyThere : first.reason;
    return;
  }
  const bool written =
      report.result == SongResult::kWritten || report.result == SongResult::kDamaged;
  if (!written) {
    if (report.result != SongResult::kSkipped)
      report.output =
          platform::JoinPath(FolderPath(song), FreeName(song));  // the name it would have had
    return;
  }
  Folder& folder = FolderOf(song);
  const std::string wanted = Wanted(song).file;
  // The engine's file is at the target it was given.
  std::string name =
      entry.direct ? std::string(platform::FileNamePart(entry.target)) : FreeName(song);
  std::string path = entry.direct ? entry.target : platform::JoinPath(folder.path, name);
  if (!entry.direct) {
    const std::string held(platform::FileNamePart(entry.target));
    platform::Status renamed;
    for (;;) {
      renamed = folder.handle->Rename(held, name, /*replace=*/!options_.no_clobber);
      if (renamed.code() != EEXIST || !options_.no_clobber) break;
      // Another run took the name meanwhile.
      folder.names.Claim(wanted);
      name = FreeName(song);
      path = platform::JoinPath(folder.path, name);
    }
    if (!renamed.ok()) {
      (void)folder.handle->Remove(held);  // the failure below says it all
      report.result = SongResult::kFailed;
      report.reason = messages::CannotFinishWav(path, platform::SystemErrorText(renamed.code()));
      report.output = path;
      return;
    }
    (void)folder.handle->Sync();  // the WAV is in place whether or not this reaches the disk now
  }
  folder.names.Claim(wanted);
  report.output = path;
  report.samples = entry.facts.frames;
  report.rate = entry.facts.rate;

  // The record that lets a later run know this WAV is this song's.
  if (folder.records_refused) return;
  const std::optional<platform::FileIdentity> source = platform::IdentifyFile(song.source);
  const std::optional<platform::Folder::Entry> wav = folder.handle->Stat(name);
  if (source && wav) {
    Record record{name,
                  AbsoluteSource(song.source),
                  source->size,
                  source->modified_ns,
                  wav->identity.size,
                  wav->identity.modified_ns};
    const std::string line = Escape(record.wav_name) + "\t" + Escape(record.source) + "\t" +
                             std::to_string(record.source_size) + "\t" +
                             std::to_string(record.source_modified_ns) + "\t" +
                             std::to_string(record.wav_size) + "\t" +
                             std::to_string(record.wav_modified_ns) + "\n";
    const platform::Status appended =
        folder.handle->AppendToTrustedFile(kRecordsName, line, /*sync=*/true);
    if (appended.code() == EIO || appended.code() == ENOSPC || appended.code() == EDQUOT ||
        appended.code() == EROFS) {
      // A WAV no record names would be written again as "Name (2).wav"
      // by the next --no-clobber run: it goes, and the song fails.
      (void)folder.handle->Remove(name);
      report.result = SongResult::kFailed;
      report.reason = messages::CannotRecord(path, appended.text());
      report.samples = 0;
      report.rate = 0;
      return;
    }
    if (!appended.ok()) {
      RefuseRecord(folder, appended.text());
      return;
    }
    folder.records[record.source].push_back(std::move(record));
  }
}

void ExportBatch::Report(Entry& entry) {
  entry.state = Entry::State::kReported;
  SongReport& report = entry.report;
  ++counts_.settled;
  switch (report.result) {
    case SongResult::kDamaged:
      ++counts_.damaged;
      [[fallthrough]];
    case SongResult::kWritten:
      ++counts_.written;
      counts_.audio_seconds += report.seconds();
      break;
    case SongResult::kFailed:
      ++counts_.failed;
      break;
    case SongResult::kSkipped:
      ++counts_.skipped;
      break;
    case SongResult::kCancelled:
      ++counts_.cancelled;
      break;
  }
  listener_.OnSongSettled(report);
}

void ExportBatch::FinishIfDone() {
  if (!running_) return;
  for (const Slot& slot : slots_) {
    if (slot.entry >= 0) return;
  }
  if (next_commit_ < (stopping_ ? next_start_ : songs_.size())) return;
  running_ = false;
  if (stopping_) counts_.cancelled += songs_.size() - next_start_;
  RemoveEmptyFoldersMade();
  listener_.OnBatchFinished(counts_);
}

void ExportBatch::RemoveEmptyFoldersMade() {
  // Innermost first; a folder that holds anything stays.
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) {
    const std::size_t slash = it->rfind('/');
    const std::string parent = slash == std::string::npos ? "" : it->substr(0, slash);
    platform::FolderResult opened = platform::Folder::Open(options_.output_folder, parent);
    if (opened.ok()) (void)opened.value().RemoveFolder(it->substr(slash + 1));
  }
  made_folders_.clear();
}

void ExportBatch::Abort() {
  if (!running_ || stopping_) return;
  stopping_ = true;
  for (Slot& slot : slots_) {
    if (slot.entry >= 0) slot.song.Abort();
  }
  FinishIfDone();
}

void ExportBatch::EnginesStopped() {
  for (Slot& slot : slots_) {
    if (slot.entry < 0) continue;
    slot.song.Abandon();
    Settled(slot);
  }
  FinishIfDone();
}

int ExportBatch::slot_count() const {
  return static_cast<int>(slots_.size());
}

ExportBatch::SlotView ExportBatch::slot(int index) const {
  const Slot& slot = slots_[static_cast<std::size_t>(index)];
  return {slot.entry, slot.offset, slot.range, slot.seconds};
}

// --- the engines' notifications ----------------------------------------------

void ExportBatch::Handle(const EngineEvent& event) {
  if (event.slot < 0 || event.slot >= slot_count()) return;
  switch (event.kind) {
    case EngineEvent::Kind::kState:
      OnPlayerState(event.slot, event.state);
      break;
    case EngineEvent::Kind::kPosition:
      OnPosition(event.slot, event.offset, event.range);
      break;
    case EngineEvent::Kind::kPositionRange:
      OnPositionRange(event.slot, event.range);
      break;
    case EngineEvent::Kind::kTimecode:
      OnTimecode(event.slot, event.seconds());
      break;
    case EngineEvent::Kind::kError:
      OnError(event.slot, event.text);
      break;
    case EngineEvent::Kind::kWarning:
      OnWarning(event.slot, event.text);
      break;
    case EngineEvent::Kind::kWritten:
      OnOutputWritten(event.slot, event.text, event.facts);
      break;
  }
}

void ExportBatch::OnPlayerState(int slot_index, int state) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  const bool settled = slot.song.OnPlayerState(state);
  if (settled && slot.entry >= 0) Settled(slot);
}

void ExportBatch::OnError(int slot_index, const std::string& message) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  const bool settled = slot.song.OnError(message);
  if (settled && slot.entry >= 0) Settled(slot);
}

void ExportBatch::OnWarning(int slot_index, const std::string& message) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry >= 0 && slot.song.TakesProgress()) {
    listener_.OnSongWarning(static_cast<std::size_t>(slot.entry), message);
  }
  slot.song.OnWarning(message);
}

void ExportBatch::OnOutputWritten(int slot_index, const std::string& path, const WavFacts& facts) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  // The file is at the target the engine was given; `path` names it too.
  const bool settled = slot.song.OnOutputWritten(path);
  if (settled && slot.entry >= 0) {
    entries_[static_cast<std::size_t>(slot.entry)].facts = facts;
    Settled(slot);
  }
}

void ExportBatch::OnPosition(int slot_index, unsigned offset, unsigned range) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry < 0 || !slot.song.TakesProgress()) return;
  slot.offset = offset;
  slot.range = std::max(1u, range);
  listener_.OnSongProgress(static_cast<std::size_t>(slot.entry), slot_index, slot.offset,
                           slot.range);
}

void ExportBatch::OnPositionRange(int slot_index, unsigned range) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry < 0 || !slot.song.TakesProgress()) return;
  slot.range = std::max(1u, range);
}

void ExportBatch::OnTimecode(int slot_index, double seconds) {
  Slot& slot = slots_[static_cast<std::size_t>(slot_index)];
  if (slot.entry < 0 || !slot.song.TakesProgress()) return;
  slot.seconds = seconds;
}

}  // namespace spinvert::audio
