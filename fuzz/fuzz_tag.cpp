// Fuzzes the tag writer. The input is the file; its last bytes also choose
// the fields to set. Save, rescan, save again and delete must never touch
// the audio bytes before the tag nor cut the file below them: the file ends
// as the audio plus one new block, then as the audio alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "fuzz/fuzz_support.h"

namespace {

using spinvert::fuzz::Fail;

// The bytes that are not an ID3v1 tag: the whole file unless it is longer
// than a block and ends in one.
std::size_t AudioSize(std::span<const std::uint8_t> file) {
  if (file.size() > spinvert::kTagBlockSize &&
      spinvert::IsTagBlock(file.subspan(file.size() - spinvert::kTagBlockSize))) {
    return file.size() - spinvert::kTagBlockSize;
  }
  return file.size();
}

void SetFields(spinvert::TMPEGAudio& analyser, FuzzedDataProvider& fields) {
  const auto text = [&fields] { return fields.ConsumeRandomLengthString(40); };
  const std::uint8_t which = fields.ConsumeIntegral<std::uint8_t>();
  if (which & 1) analyser.SetTitle(text());
  if (which & 2) analyser.SetArtist(text());
  if (which & 4) analyser.SetAlbum(text());
  if (which & 8) analyser.SetYear(text());
  if (which & 16) analyser.SetComment(text());
  if (which & 32) analyser.SetGenre(fields.ConsumeIntegral<std::uint8_t>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty file tagged once is a lone block of 128 bytes, which by rule is
  // too short to count as a tag: a second save appends another one.
  if (size == 0) return 0;
  const std::filesystem::path path = spinvert::fuzz::ScratchDir() / "tag.mp3";
  spinvert::fuzz::WriteBytes(path, data, size);
  const std::span<const std::uint8_t> input(data, size);
  const std::size_t audio = AudioSize(input);

  spinvert::TMPEGAudio analyser;
  analyser.ErrorCallback = {};
  analyser.SetFileName(path.string());

  // The field choices come from the end of the input, the part a tag covers.
  const std::size_t tail = std::min<std::size_t>(size, 160);
  FuzzedDataProvider fields(data + size - tail, tail);
  SetFields(analyser, fields);
  const spinvert::TagBlock expected = spinvert::BuildTagBlock(analyser.Info);

  const auto check_audio = [&](const std::vector<std::uint8_t>& now) {
    if (now.size() < audio) Fail("file cut below its audio");
    if (audio != 0 && std::memcmp(now.data(), data, audio) != 0) Fail("audio bytes changed");
  };

  if (analyser.SaveTag() != 0) Fail("SaveTag failed on a writable file");
  std::vector<std::uint8_t> now = spinvert::fuzz::ReadBytes(path);
  check_audio(now);
  if (now.size() != audio + spinvert::kTagBlockSize) Fail("saved file is not audio + one block");
  if (!std::equal(expected.begin(), expected.end(), now.end() - spinvert::kTagBlockSize)) {
    Fail("saved block differs from the fields set");
  }

  // A second save, with other fields, replaces the block in place.
  SetFields(analyser, fields);
  if (analyser.SaveTag() != 0) Fail("second SaveTag failed");
  now = spinvert::fuzz::ReadBytes(path);
  check_audio(now);
  if (now.size() != audio + spinvert::kTagBlockSize) Fail("second save changed the size");

  if (analyser.DeleteTag() != 0) Fail("DeleteTag failed");
  now = spinvert::fuzz::ReadBytes(path);
  check_audio(now);
  if (now.size() != audio) Fail("DeleteTag left other than the audio");
  return 0;
}
