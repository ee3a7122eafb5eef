// AudioFileInfo: the record of one analysed MPEG audio file.
//
// The analyser (TMPEGAudio) fills one of these per scan: the ID3v1 tag
// fields, the stream properties decoded from the confirmed frame header,
// the play time and the file facts. Tag texts are 8-bit strings of fixed
// capacity; assigning a longer text keeps its first characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace spinvert {

// An 8-bit string with a fixed capacity. Bytes are kept exactly as given
// (zero bytes included); no encoding is implied.
template <std::size_t Capacity>
class FixedString {
  static_assert(Capacity < 256, "length is kept in one byte");

 public:
  static constexpr std::size_t kCapacity = Capacity;

  constexpr FixedString() = default;
  constexpr FixedString(std::string_view text) { assign(text); }  // NOLINT: implicit by design

  constexpr FixedString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  constexpr void assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(text.size() < Capacity ? text.size() : Capacity);
    for (std::size_t i = 0; i < Capacity; ++i) chars_[i] = i < length_ ? text[i] : '\0';
  }

  constexpr std::string_view view() const { return {chars_.data(), length_}; }
  std::string str() const { return std::string(view()); }
  constexpr std::size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  constexpr operator std::string_view() const { return view(); }  // NOLINT

  friend constexpr bool operator==(const FixedString& a, std::string_view b) {
    return a.view() == b;
  }

 private:
  std::array<char, Capacity> chars_{};
  std::uint8_t length_ = 0;
};

// Genre code meaning "no genre".
inline constexpr std::uint8_t kNoGenre = 255;

struct AudioFileInfo {
  // ID3v1 tag fields; "BAD" and "[notag]" until a tag has been read.
  FixedString<3> TagHeader;
  FixedString<30> Title;
  FixedString<30> Artist;
  FixedString<30> Album;
  FixedString<4> Year;
  FixedString<30> Comment;
  std::uint8_t Genre = 0;
  std::uint8_t Track = 0;

  // Play time in whole seconds: the constant-bit-rate estimate, or the
  // Xing value for a variable-bit-rate stream.
  std::uint32_t Duration = 0;
  // Size of the whole file in bytes.
  std::int64_t FileLength = 0;

  // Stream properties of the confirming frame header (ISO/IEC 11172-3,
  // 13818-3): Version 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved/none.
  std::uint8_t Version = 0;
  std::uint8_t Layer = 0;
  std::int32_t SampleRate = 0;  // Hz
  std::int32_t BitRate = 0;     // kbit/s; -1 for a Xing (variable-bit-rate) stream
  std::uint8_t Mode = 0;        // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  std::uint8_t Copyright = 0;
  std::uint8_t Original = 0;
  std::uint8_t ErrorProt = 0;  // 1 when the frames carry a CRC
  std::uint8_t Padding = 0;
  std::uint16_t FrameLength = 0;  // bytes; the average for a Xing stream

  // Full path of the file once a scan has started (never cut).
  std::string FileName;
  // Last-change stamp in the MS-DOS layout; 0 none, -1 unreadable.
  std::int32_t FileDate = 0;
  FixedString<20> VolumeLabel;
};

}  // namespace spinvert
