#include "app/collection_text.h"

#include "analysis/counted.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {
// Every digit, grouped by threes with the locale's separator, no decimals.
QString GroupedNumber(std::int64_t value, const QLocale& locale) {
  QLocale grouped = locale;
  grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
  return grouped.toString(static_cast<qlonglong>(value));
}
}  // namespace

QString FormatDurationText(std::uint32_t seconds) {
  return u"%1:%2"_s.arg(static_cast<qulonglong>(seconds / 60))
      .arg(static_cast<qulonglong>(seconds % 60), 2, 10, QChar(u'0'));
}

QString SizeText(std::int64_t bytes, const QLocale& locale) {
  return GroupedNumber(bytes / 1024, locale) + u" kb"_s;
}

QString WavSizeText(std::int64_t bytes, const QLocale& locale) {
  // A 32-bit product would wrap at about 195 MB of MP3.
  const std::int64_t wav_bytes = bytes * 11;
  return u"Approximate WAV File Size: "_s + GroupedNumber(wav_bytes / 1024, locale) + u" kb"_s;
}

QString SongCountText(int rows) {
  return u" %1 Song(s)"_s.arg(rows);
}

QString CountedText(qsizetype count, const char* one, const char* many) {
  return QString::fromStdString(spinvert::Counted(static_cast<std::uint64_t>(count), one, many));
}

}  // namespace spinvert
