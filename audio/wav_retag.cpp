#include "audio/wav_retag.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/wav_writer.h"
#include "platform/platform.h"

namespace spinvert::audio {

namespace {

std::uint64_t Little(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Where the samples of the WAV in `file` end (the "data" chunk's end, with
// its pad byte), and whether it is RF64; 0 when it is no WAV of ours.
struct Layout {
  std::uint64_t samples_end = 0;
  bool rf64 = false;
};

Layout FindLayout(platform::File& file, std::int64_t size) {
  std::array<unsigned char, 44> head{};
  if (file.ReadAt(0, head.data(), head.size()) != static_cast<std::int64_t>(head.size())) return {};
  const std::string_view riff(reinterpret_cast<const char*>(head.data()), 4);
  const bool rf64 = riff == "RF64";
  if ((riff != "RIFF" && !rf64) ||
      std::string_view(reinterpret_cast<const char*>(head.data() + 8), 4) != "WAVE") {
    return {};
  }
  const std::uint64_t rf64_data = rf64 ? Little(head.data() + 28, 8) : 0;
  // The chunks after "WAVE", up to "data".
  std::uint64_t at = 12;
  for (int chunks = 0; chunks < 64 && at + 8 <= static_cast<std::uint64_t>(size); ++chunks) {
    std::array<unsigned char, 8> chunk{};
    if (file.ReadAt(static_cast<std::int64_t>(at), chunk.data(), 8) != 8) return {};
    const std::string_view id(reinterpret_cast<const char*>(chunk.data()), 4);
    std::uint64_t length = Little(chunk.data() + 4, 4);
    if (id == "data") {
      if (rf64 && length == 0xFFFFFFFFu) length = rf64_data;
      const std::uint64_t end = at + 8 + length + (length % 2);
      if (end > static_cast<std::uint64_t>(size) + (length % 2)) return {};
      return {std::min<std::uint64_t>(end, static_cast<std::uint64_t>(size)), rf64};
    }
    at += 8 + length + (length % 2);
  }
  return {};
}

constexpr std::string_view kJournalSuffix = ".spinvert-retag";
constexpr std::string_view kJournalMagic = "spinvert-retag 1\n";
constexpr std::size_t kHeadBytes = 44;  // holds the RIFF and RF64 size fields

std::function<void()>& StepHook() {
  static std::function<void()> hook;
  return hook;
}

// ".NAME.PID.spinvert-retag": the journal of an in-place retag of NAME by
// process PID.
std::string JournalName(std::string_view wav_name, std::int64_t pid) {
  return "." + std::string(wav_name) + "." + std::to_string(pid) + std::string(kJournalSuffix);
}

// The WAV name and process of a journal's name; empty for other names.
std::optional<std::pair<std::string, std::int64_t>> JournalOwner(std::string_view name) {
  if (name.size() < 2 + kJournalSuffix.size() || name.front() != '.' ||
      !name.ends_with(kJournalSuffix)) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(1, name.size() - 1 - kJournalSuffix.size());
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::int64_t pid = 0;
  const std::string_view digits = rest.substr(dot + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, dot)), pid);
}

void PutNumber(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i));
}

std::uint64_t TakeNumber(std::string_view bytes, std::size_t at) {
  return Little(reinterpret_cast<const unsigned char*>(bytes.data() + at), 8);
}

// Puts the WAV in `file` back as the journal `journal` (its contents) says:
// its head, the bytes after its samples, its size and its time.
int Restore(platform::File& file, std::string_view journal) {
  const std::size_t fixed = kJournalMagic.size() + 24 + kHeadBytes;
  if (journal.size() < fixed || !journal.starts_with(kJournalMagic)) return EINVAL;
  const std::uint64_t size = TakeNumber(journal, kJournalMagic.size());
  const auto modified = static_cast<std::int64_t>(TakeNumber(journal, kJournalMagic.size() + 8));
  const std::uint64_t samples_end = TakeNumber(journal, kJournalMagic.size() + 16);
  const std::string_view head = journal.substr(kJournalMagic.size() + 24, kHeadBytes);
  const std::string_view tail = journal.substr(fixed);
  if (samples_end + tail.size() != size) return EINVAL;
  if (int error = file.WriteAt(0, head.data(), head.size()); error != 0) return error;
  if (int error = file.WriteAt(static_cast<std::int64_t>(samples_end), tail.data(), tail.size());
      error != 0) {
    return error;
  }
  if (int error = file.Truncate(static_cast<std::int64_t>(size)); error != 0) return error;
  return file.SetModifiedTime(modified);
}

// Writes the chunks of `tags` after the samples of the WAV in `file` (laid
// out as `layout`), cuts the file there and sets its RIFF (or RF64) size;
// 0 or the system's error. At `stop_point` the test hook runs between the
// chunks and the size.
int WriteTags(platform::File& file, const Layout& layout, const WavTags& tags, bool stop_point) {
  const auto end = static_cast<std::int64_t>(layout.samples_end);
  std::vector<unsigned char> chunks = RenderWavTagChunks(tags);
  if (end % 2 != 0) chunks.insert(chunks.begin(), 0);
  const std::uint64_t riff_size = static_cast<std::uint64_t>(end) + chunks.size() - 8;
  if (!layout.rf64 && riff_size > 0xFFFFFFFFu) return EFBIG;
  if (!chunks.empty()) {
    if (const int error = file.WriteAt(end, chunks.data(), chunks.size()); error != 0) return error;
  }
  if (stop_point && StepHook()) StepHook()();
  if (const int error = file.Truncate(end + static_cast<std::int64_t>(chunks.size())); error != 0)
    return error;
  std::array<unsigned char, 8> field{};
  for (int i = 0; i < 8; ++i) field[i] = static_cast<unsigned char>(riff_size >> (8 * i));
  return layout.rf64 ? file.WriteAt(20, field.data(), 8) : file.WriteAt(4, field.data(), 4);
}

// The retag of a WAV that keeps its name: only the bytes after its samples
// and its size field change, so nothing of its samples is copied. Their old
// state goes first to a journal beside it, from which RecoverRetags puts a
// WAV whose retag was killed back as it was (its record then holds again).
platform::Status RetagInPlace(const platform::Folder& folder, std::string_view name,
                              const WavTags& tags) {
  const std::string path = folder.PathOf(name);
  const auto fail = [&path](int error) {
    return platform::Status(error,
                            "cannot retag \"" + path + "\": " + platform::SystemErrorText(error));
  };
  platform::File wav;
  if (platform::Status opened = folder.OpenForUpdate(name, wav); !opened.ok()) return opened;
  const std::int64_t size = wav.facts().size;
  const Layout layout = FindLayout(wav, size);
  const std::optional<platform::FileIdentity> identity = platform::IdentifyOpenFile(wav);
  if (layout.samples_end == 0 || !identity || size < static_cast<std::int64_t>(kHeadBytes)) {
    return {EINVAL, "\"" + path + "\" is not a WAV file this program wrote"};
  }
  const auto end = static_cast<std::int64_t>(layout.samples_end);
  std::string journal(kJournalMagic);
  PutNumber(journal, static_cast<std::uint64_t>(size));
  PutNumber(journal, static_cast<std::uint64_t>(identity->modified_ns));
  PutNumber(journal, layout.samples_end);
  const std::size_t fixed = journal.size();
  journal.resize(fixed + kHeadBytes + static_cast<std::size_t>(size - end));
  if (wav.ReadAt(0, journal.data() + fixed, kHeadBytes) != static_cast<std::int64_t>(kHeadBytes) ||
      wav.ReadAt(end, journal.data() + fixed + kHeadBytes, static_cast<std::size_t>(size - end)) !=
          size - end) {
    return fail(wav.error() != 0 ? wav.error() : EIO);
  }
  const std::string journal_name = JournalName(name, platform::CurrentProcessId());
  platform::File journal_file;
  if (platform::Status created = folder.Create(journal_name, journal_file); !created.ok())
    return created;
  if (int error = journal_file.WriteAt(0, journal.data(), journal.size()); error != 0) {
    journal_file.Close();
    (void)folder.Remove(journal_name);
    return fail(error);
  }
  journal_file.Close();

  if (const int error = WriteTags(wav, layout, tags, /*stop_point=*/true); error != 0) {
    // Back as it was; the journal stays if even that fails.
    if (Restore(wav, journal) == 0) (void)folder.Remove(journal_name);
    return fail(error);
  }
  if (int closed = wav.Close(); closed != 0) return fail(closed);
  (void)folder.Remove(journal_name);
  return {};
}

unsigned NextRetagSerial() {
  static unsigned next = 0x7FFFFFFFu;
  return next--;
}

}  // namespace

platform::Status RetagWav(const platform::Folder& from, std::string_view from_name,
                          const platform::Folder& to, std::string_view to_name,
                          const WavTags& tags) {
  if (&from == &to && from_name == to_name) return RetagInPlace(to, to_name, tags);
  const std::string target = to.PathOf(to_name);
  platform::File old_file;
  if (platform::Status opened = from.OpenForReading(from_name, old_file); !opened.ok())
    return opened;
  const std::int64_t size = old_file.facts().size;
  const Layout layout = FindLayout(old_file, size);
  if (layout.samples_end == 0) {
    return {EINVAL, "\"" + from.PathOf(from_name) + "\" is not a WAV file this program wrote"};
  }
  const std::string part =
      PartFileName(std::string(to_name), platform::CurrentProcessId(), NextRetagSerial());
  platform::File new_file;
  if (platform::Status created = to.Create(part, new_file); !created.ok()) return created;
  const auto fail = [&](int error) {
    new_file.Close();
    (void)to.Remove(part);
    return platform::Status(error,
                            "cannot write \"" + target + "\": " + platform::SystemErrorText(error));
  };
  const auto end = static_cast<std::int64_t>(layout.samples_end);
  if (const int error = new_file.CopyFrom(old_file, 0, 0, end); error != 0) return fail(error);
  if (const int error = WriteTags(new_file, layout, tags, /*stop_point=*/false); error != 0)
    return fail(error);
  if (const int error = new_file.Close(); error != 0) return fail(error);
  old_file.Close();
  if (platform::Status renamed = to.Rename(part, to_name, /*replace=*/true); !renamed.ok()) {
    (void)to.Remove(part);
    return renamed;
  }
  if (&from != &to || from_name != to_name) (void)from.Remove(from_name);
  return {};
}

int RecoverRetags(const platform::Folder& folder) {
  int recovered = 0;
  for (const std::string& name : folder.EntryNames()) {
    const auto owner = JournalOwner(name);
    if (!owner || platform::ProcessExists(owner->second)) continue;
    std::string journal;
    if (!folder.ReadTrustedFile(name, std::size_t{1} << 31, journal).ok()) continue;
    platform::File wav;
    if (folder.OpenForUpdate(owner->first, wav).ok()) {
      if (Restore(wav, journal) != 0 || wav.Close() != 0) continue;  // tried again next time
      ++recovered;
    }
    (void)folder.Remove(name);
  }
  return recovered;
}

void SetRetagStepHookForTesting(std::function<void()> hook) {
  StepHook() = std::move(hook);
}

}  // namespace spinvert::audio
