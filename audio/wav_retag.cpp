#include "audio/wav_retag.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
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

unsigned NextRetagSerial() {
  static unsigned next = 0x7FFFFFFFu;
  return next--;
}

}  // namespace

platform::Status RetagWav(const platform::Folder& from, std::string_view from_name,
                          const platform::Folder& to, std::string_view to_name,
                          const WavTags& tags) {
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
  std::vector<unsigned char> chunks = RenderWavTagChunks(tags);
  if (end % 2 != 0) chunks.insert(chunks.begin(), 0);
  if (!chunks.empty()) {
    if (const int error = new_file.WriteAt(end, chunks.data(), chunks.size()); error != 0)
      return fail(error);
  }
  const std::uint64_t riff_size = static_cast<std::uint64_t>(end) + chunks.size() - 8;
  std::array<unsigned char, 8> field{};
  for (int i = 0; i < 8; ++i) field[i] = static_cast<unsigned char>(riff_size >> (8 * i));
  if (!layout.rf64 && riff_size > 0xFFFFFFFFu) return fail(EFBIG);
  const int sized =
      layout.rf64 ? new_file.WriteAt(20, field.data(), 8) : new_file.WriteAt(4, field.data(), 4);
  if (sized != 0) return fail(sized);
  if (const int error = new_file.Close(); error != 0) return fail(error);
  old_file.Close();
  if (platform::Status renamed = to.Rename(part, to_name, /*replace=*/true); !renamed.ok()) {
    (void)to.Remove(part);
    return renamed;
  }
  if (&from != &to || from_name != to_name) (void)from.Remove(from_name);
  return {};
}

}  // namespace spinvert::audio
