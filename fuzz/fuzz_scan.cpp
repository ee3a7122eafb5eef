// Fuzzes the file scan (frame search, ID3v2 skip, Xing and ID3v1 steps) and
// the tag block reader and writer. The input is written to a file that the
// analyser scans; the record must stay within its rules. A twin with the
// input's all-zero pages left as holes must scan to the same record.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "fuzz/fuzz_support.h"

namespace {

// The input with its pages of zeros unwritten: holes where the scratch
// file system keeps them (tmpfs does).
void WriteWithHoles(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  constexpr std::size_t kPage = 4096;
  for (std::size_t at = 0; at < size; at += kPage) {
    const std::size_t n = std::min(kPage, size - at);
    if (std::all_of(data + at, data + at + n, [](std::uint8_t b) { return b == 0; })) continue;
    if (::pwrite(fd, data + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
      std::abort();
    }
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::close(fd) != 0) std::abort();
}

// What a scan of `path` gives, the file's name and facts left out.
auto ScanRecord(const std::string& path, std::int64_t search_limit) {
  spinvert::TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.AutoLoad = false;
  analyser.SearchLimit = search_limit;
  analyser.SetFileName(path);
  const int result = analyser.ScanFile();
  const spinvert::AudioFileInfo& i = analyser.Info;
  return std::make_tuple(result, analyser.FirstFrameOffset, i.TagHeader.str(), i.Title.str(),
                         i.Artist.str(), i.Genre, i.Track, i.Duration, i.FileLength, i.Version,
                         i.Layer, i.SampleRate, i.BitRate, i.Mode, i.ErrorProt, i.Padding,
                         i.FrameLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = (spinvert::fuzz::ScratchDir() / "scan.mp3").string();
  spinvert::fuzz::WriteBytes(path, data, size);

  spinvert::TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.SetFileName(path);
  const spinvert::AudioFileInfo& info = analyser.Info;
  if (info.FileLength != static_cast<std::int64_t>(size) && size > 5) std::abort();
  if (analyser.IsValid() &&
      (analyser.FirstFrameOffset < 0 || analyser.FirstFrameOffset >= info.FileLength)) {
    std::abort();
  }

  // The same name, for an untagged song's title is its name.
  static const std::filesystem::path holes_dir = [] {
    std::filesystem::create_directories(spinvert::fuzz::ScratchDir() / "holes");
    return spinvert::fuzz::ScratchDir() / "holes";
  }();
  const std::string holes = (holes_dir / "scan.mp3").string();
  WriteWithHoles(holes, data, size);
  for (const std::int64_t limit : {std::int64_t{0}, static_cast<std::int64_t>(size / 3) + 1}) {
    if (ScanRecord(path, limit) != ScanRecord(holes, limit)) {
      spinvert::fuzz::Fail("holes scan differently from their zeros");
    }
  }

  if (size >= spinvert::kTagBlockSize) {
    // Reading a block and writing it back gives the same fields again.
    spinvert::TagBlock block{};
    std::copy(data, data + block.size(), block.begin());
    spinvert::AudioFileInfo first;
    spinvert::ReadTagBlock(block, first);
    spinvert::AudioFileInfo second;
    spinvert::ReadTagBlock(spinvert::BuildTagBlock(first), second);
    if (first.Title.view() != second.Title.view() || first.Track != second.Track ||
        first.Genre != second.Genre) {
      std::abort();
    }
  }
  return 0;
}
