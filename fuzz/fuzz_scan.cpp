// Fuzzes the file scan (frame search, ID3v2 skip, Xing and ID3v1 steps) and
// the tag block reader and writer. The input is written to a file that the
// analyser scans; the record must stay within its rules.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "fuzz/fuzz_support.h"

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
