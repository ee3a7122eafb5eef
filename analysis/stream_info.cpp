/*
 * Formats facts already gathered about a stream into a fixed list of text lines, reading nothing
 * from the song itself.
 */
#include "analysis/stream_info.h"

#include "analysis/mpeg_header.h"

namespace spinvert {

namespace {
// Only exactly 1 reads as Yes; every other value of the byte reads as No.
std::string YesNo(std::uint8_t flag) {
  return flag == 1 ? "Yes" : "No";
}
}  // namespace

std::vector<std::string> StreamInfoLines(const AudioFileInfo& info) {
  // A rate of -1 marks a variable one. The separator belongs to this piece, so 128 at 44100 gives
  // "128kbit, 44100hz".
  const std::string bit_rate =
      info.BitRate == -1 ? "VBR, " : std::to_string(info.BitRate) + "kbit, ";
  return {
      "Size: " + std::to_string(info.FileLength) + " bytes",
      "Length: " + std::to_string(info.Duration) + " seconds",
      "MPEG " + std::string(VersionText(info.Version)) + " layer " + std::to_string(info.Layer),
      bit_rate + std::to_string(info.SampleRate) + "hz",
      "Mode : " + std::string(ModeText(info.Mode)),
      "Copyright : " + YesNo(info.Copyright),
      "Original : " + YesNo(info.Original),
      "Error protected : " + YesNo(info.ErrorProt),
  };
}

}  // namespace spinvert
