// Tiny MPEG audio files made from bytes for the window tests.
#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>

namespace spinvert::testing {

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo, no padding: every
// frame is 417 bytes and a file of n bytes plays n * 8 / 128000 seconds.
inline constexpr unsigned char kFrameHeader[4] = {0xFF, 0xFB, 0x90, 0x64};
inline constexpr qint64 kFrameBytes = 417;

// Writes `junk` zero bytes (which the analyser must search through), two
// frames, then zeros up to `size` bytes (a sparse extension).
inline bool WriteSong(const QString& path, qint64 size, qint64 junk = 0) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray bytes(junk, '\0');
  for (int frame = 0; frame < 2; ++frame) {
    QByteArray body(kFrameBytes, '\0');
    for (int i = 0; i < 4; ++i) body[i] = static_cast<char>(kFrameHeader[i]);
    bytes += body;
  }
  if (bytes.size() > size) bytes.truncate(size);
  if (file.write(bytes) != bytes.size()) return false;
  return file.resize(size);
}

}  // namespace spinvert::testing
