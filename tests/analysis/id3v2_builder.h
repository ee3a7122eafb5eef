// Builds ID3v2.3 and ID3v2.4 tags byte by byte for tag tests, compressed
// frames among them (zlib): a frame states its inflated size, and what it
// states need not be true.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace spinvert::testing {

// Frame flags (second flag byte; ID3v2.3 section 3.3.1, ID3v2.4 4.1.2).
inline constexpr std::uint16_t kV23Compressed = 0x0080;
inline constexpr std::uint16_t kV23Encrypted = 0x0040;
inline constexpr std::uint16_t kV24Compressed = 0x0008 | 0x0001;  // with its data length
inline constexpr std::uint16_t kV24Encrypted = 0x0004;
inline constexpr std::uint16_t kV24Unsynchronised = 0x0002;

inline void AppendSize(Bytes& bytes, std::uint32_t size, bool synch_safe) {
  for (int shift : {24, 16, 8, 0}) {
    bytes.push_back(synch_safe ? static_cast<std::uint8_t>((size >> (shift * 7 / 8)) & 0x7F)
                               : static_cast<std::uint8_t>(size >> shift));
  }
}

// One frame of the given version (3 or 4): ID, size, flags, body.
inline Bytes Id3v2Frame(int version, const std::string& id, const Bytes& body,
                        std::uint16_t flags = 0) {
  Bytes frame(id.begin(), id.end());
  AppendSize(frame, static_cast<std::uint32_t>(body.size()), version == 4);
  frame.push_back(static_cast<std::uint8_t>(flags >> 8));
  frame.push_back(static_cast<std::uint8_t>(flags));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// A tag of the given version holding the frames in order.
inline Bytes Id3v2TagOf(int version, const std::vector<Bytes>& frames) {
  Bytes body;
  for (const Bytes& frame : frames) body.insert(body.end(), frame.begin(), frame.end());
  Bytes tag = {'I', 'D', '3', static_cast<std::uint8_t>(version), 0, 0};
  AppendSize(tag, static_cast<std::uint32_t>(body.size()), true);
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

// A text frame's body: encoding ISO-8859-1, then the text.
inline Bytes TextBody(const std::string& text) {
  Bytes body = {0};
  body.insert(body.end(), text.begin(), text.end());
  return body;
}

// An APIC body: ISO-8859-1, the MIME type, the picture type, the
// description, then the image.
inline Bytes PictureBody(const std::string& mime, std::uint8_t type, const Bytes& image,
                         const std::string& description = {}) {
  Bytes body = {0};
  body.insert(body.end(), mime.begin(), mime.end());
  body.insert(body.end(), {0, type});
  body.insert(body.end(), description.begin(), description.end());
  body.push_back(0);
  body.insert(body.end(), image.begin(), image.end());
  return body;
}

// The zlib stream of `head` followed by `zeros` zero bytes, made in pieces
// so a stream of any inflated size costs little memory.
inline Bytes Deflated(const Bytes& head, std::uint64_t zeros = 0) {
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
  Bytes out;
  std::vector<Bytef> chunk(64 * 1024);
  const std::vector<Bytef> zero(64 * 1024, 0);
  const auto pump = [&](const Bytef* in, std::size_t size, int flush) {
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(size);
    do {
      stream.next_out = chunk.data();
      stream.avail_out = static_cast<uInt>(chunk.size());
      deflate(&stream, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
    } while (stream.avail_out == 0);
  };
  pump(head.data(), head.size(), Z_NO_FLUSH);
  for (std::uint64_t left = zeros; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zero.size()));
    pump(zero.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// A compressed frame's body: the inflated size it states (ID3v2.3 a plain
// number, ID3v2.4 a synch-safe data length), then the stream.
inline Bytes CompressedBody(int version, std::uint32_t stated, const Bytes& stream) {
  Bytes body;
  AppendSize(body, stated, version == 4);
  body.insert(body.end(), stream.begin(), stream.end());
  return body;
}

// ID3v2 unsynchronisation: a zero after every 0xFF.
inline Bytes Unsynchronised(const Bytes& bytes) {
  Bytes out;
  for (const std::uint8_t b : bytes) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0);
  }
  return out;
}

}  // namespace spinvert::testing
