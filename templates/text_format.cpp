/*
 * Turns numbers, dates and play times into text under one FormatSettings value, and converts
 * date-time doubles to calendar parts and back to day counts. The settings live in one shared slot
 * behind a mutex: the first reader fills it from the user's locale, and a setter swaps in a whole
 * new object. The locale date and time texts all pass through PutTime, which FromLocale also uses
 * to measure widths and find the time separator. Number and play-time texts are built by hand from
 * the separators in the settings passed in.
 */
#include "templates/text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "analysis/text_encoding.h"

#if defined(__unix__) || defined(__APPLE__)
#include <langinfo.h>
#include <locale.h>
#endif

namespace spinvert {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end of its year: 29 February 2000
  // becomes year 1999, day 365 of that year counted from 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down; this keeps
  // the year within the 400-year era between 0 and 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil; both must keep the same March-based year and the same 719468-day
// shift.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the era's last day, 146096, this gives
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would give 400, a year outside
  // the era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// 30 December 1899, the zero of the date-time values, as days since 1970.
constexpr std::int64_t kDateTimeEpoch = -25569;

// The weekday and day of the year are worked out here because put_time prints the fields as they
// are and doesn't derive one from another.
std::tm ToTm(const DateTimeParts& parts) {
  std::tm tm{};
  tm.tm_year = parts.year - 1900;
  tm.tm_mon = parts.month - 1;
  tm.tm_mday = parts.day;
  tm.tm_hour = parts.hour;
  tm.tm_min = parts.minute;
  tm.tm_sec = parts.second;
  const std::int64_t days = DaysFromCivil(parts.year, parts.month, parts.day);
  // The second modulo keeps days before 1970 in range: day -1 gives 3, a Wednesday.
  tm.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  tm.tm_yday = static_cast<int>(days - DaysFromCivil(parts.year, 1, 1));
  return tm;
}

std::string PutTime(const DateTimeParts& parts, const std::locale& locale, const char* format) {
  const std::tm tm = ToTm(parts);
  // One stream per thread: building and imbuing a stream costs more than
  // the formatting itself.
  thread_local std::ostringstream out;
  // The stream outlives the call, so it may still carry another locale and the previous text; both
  // are reset before writing.
  if (out.getloc() != locale) out.imbue(locale);
  out.str(std::string());
  out << std::put_time(&tm, format);
  return out.str();
}

// The characters between the hours and the minutes of the locale's long
// time form, found by formatting a probe time.
std::string ProbeTimeSeparator(const std::locale& locale) {
  // Three different two-digit numbers, so "24" can only be the minutes: in "13:24:35" it is found
  // at 3, the walk back stops after the "3" at 2, and ":" is returned.
  DateTimeParts probe;
  probe.hour = 13;
  probe.minute = 24;
  probe.second = 35;
  const std::string text = PutTime(probe, locale, "%X");
  const auto minutes = text.find("24");
  if (minutes == std::string::npos || minutes == 0) return ":";
  auto start = minutes;
  while (start > 0 && (text[start - 1] < '0' || text[start - 1] > '9')) --start;
  if (start == 0 || start == minutes) return ":";
  return text.substr(start, minutes - start);
}

// The widest form `format` gives over probes that vary the parts whose text
// differs most in length: one- and two-digit numbers, morning and
// afternoon, short and long month and day names.
std::int32_t WidestForm(const std::locale& locale, const char* format) {
  static constexpr int kProbes[][6] = {
      {2024, 1, 1, 1, 1, 1},     {2024, 9, 27, 11, 59, 59}, {2024, 12, 31, 13, 24, 35},
      {2023, 5, 3, 23, 59, 59},  {2021, 2, 10, 0, 0, 0},    {2022, 11, 23, 12, 0, 0},
      {2024, 7, 14, 21, 30, 45},
  };
  std::size_t widest = 0;
  for (const auto& p : kProbes) {
    const DateTimeParts parts{p[0], p[1], p[2], p[3], p[4], p[5]};
    widest = std::max(widest, Utf8Length(PutTime(parts, locale, format)));
  }
  return static_cast<std::int32_t>(widest);
}

// Guards the slot below; hold it for every read or write of the pointer.
std::mutex settings_mutex;
std::shared_ptr<const FormatSettings>& SettingsSlot() {
  static std::shared_ptr<const FormatSettings> slot;
  return slot;
}

}  // namespace

FormatSettings FormatSettings::FromLocale(const std::locale& locale) {
  FormatSettings settings;
  const auto& punct = std::use_facet<std::numpunct<char>>(locale);
  settings.decimal_separator = std::string(1, punct.decimal_point());
  settings.thousand_separator =
      punct.grouping().empty() ? std::string() : std::string(1, punct.thousands_sep());
  settings.time_locale = locale;
  settings.time_separator = ProbeTimeSeparator(locale);
  settings.short_date_width = WidestForm(locale, "%x");
  settings.long_time_width = WidestForm(locale, "%X");
  return settings;
}

FormatSettings FormatSettings::User() {
  std::locale locale = std::locale::classic();
  try {
    locale = std::locale("");
  } catch (const std::runtime_error&) {
    // The environment names a locale the system lacks: stay with "C".
  }
  FormatSettings settings = FromLocale(locale);
#if defined(__unix__) || defined(__APPLE__)
  // numpunct offers one char per separator; UTF-8 locales may use several
  // bytes (a no-break space), which the C library gives whole.
  if (locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
    // The returned text belongs to the locale object, so it is copied into the settings before
    // freelocale. If newlocale fails, the numpunct separators stay.
    settings.decimal_separator = nl_langinfo_l(RADIXCHAR, numeric);
    settings.thousand_separator = nl_langinfo_l(THOUSEP, numeric);
    freelocale(numeric);
  }
#endif
  if (settings.decimal_separator.empty()) settings.decimal_separator = ".";
  return settings;
}

std::shared_ptr<const FormatSettings> CurrentFormatSettings() {
  std::lock_guard lock(settings_mutex);
  auto& slot = SettingsSlot();
  // Callers share ownership of an immutable object, so settings they already hold stay valid and
  // unchanged after a replacement.
  if (!slot) slot = std::make_shared<const FormatSettings>(FormatSettings::User());
  return slot;
}

void SetFormatSettings(FormatSettings settings) {
  auto replacement = std::make_shared<const FormatSettings>(std::move(settings));
  std::lock_guard lock(settings_mutex);
  SettingsSlot() = std::move(replacement);
}

std::string FormatFraction(std::int64_t numerator, std::int64_t denominator, int decimals,
                           bool grouped, const FormatSettings& settings) {
  const bool negative = numerator < 0;
  // Negating in unsigned arithmetic also works for the lowest int64, whose magnitude has no signed
  // form.
  const std::uint64_t num = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(numerator)
                                     : static_cast<std::uint64_t>(numerator);
  const auto den = static_cast<std::uint64_t>(denominator > 0 ? denominator : 1);
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;

  // Whole part and rounded fraction apart, so only the remainder is scaled.
  std::uint64_t whole = num / den;
  // Adding half the divisor rounds halves up on the magnitude: 2/3 with one decimal gives (2 * 10
  // * 2 + 3) / 6 = 7.
  std::uint64_t fraction = ((num % den) * scale * 2 + den) / (2 * den);
  // Rounding can fill the fraction: 1999/1000 with two decimals gives 100, which carries to
  // "2.00". With no decimals the scale is 1, so this carry is what rounds the whole part.
  if (fraction >= scale) {
    ++whole;
    fraction -= scale;
  }

  const std::string digits = std::to_string(whole);
  std::string text;
  // The sign depends on the rounded value, so -1/100 with one decimal gives "0.0" without a minus.
  if (negative && (whole != 0 || fraction != 0)) text += '-';
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Counts from the right: with 7 digits a separator goes before positions 1 and 4.
    if (grouped && i > 0 && (digits.size() - i) % 3 == 0) text += settings.thousand_separator;
    text += digits[i];
  }
  if (decimals > 0) {
    std::string places = std::to_string(fraction);
    text += settings.decimal_separator;
    // Restores leading zeros, 5 hundredths becoming "05". The carry above keeps the fraction below
    // the scale, so the subtraction can't wrap.
    text.append(static_cast<std::size_t>(decimals) - places.size(), '0');
    text += places;
  }
  return text;
}

DateTimeParts DecodeDateTime(double value) {
  // Years 1 to 9999; anything else (or not a number) counts as the zero date.
  if (!(value > -693594.0 && value < 2958466.0)) value = 0.0;
  // Rounding down makes the time count forward from midnight for negative values too: -1.25 is day
  // -2 plus 0.75, 28 December 1899 at 18:00.
  auto days = static_cast<std::int64_t>(std::floor(value));
  auto seconds = static_cast<std::int64_t>(std::llround((value - std::floor(value)) * 86400.0));
  // A time just before midnight can round up to 86400 seconds, which is 00:00:00 of the next day
  // rather than hour 24.
  if (seconds >= 86400) {
    ++days;
    seconds -= 86400;
  }
  DateTimeParts parts;
  CivilFromDays(days + kDateTimeEpoch, parts.year, parts.month, parts.day);
  parts.hour = static_cast<int>(seconds / 3600);
  parts.minute = static_cast<int>(seconds / 60 % 60);
  parts.second = static_cast<int>(seconds % 60);
  return parts;
}

DateTimeParts CurrentDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  DateTimeParts parts;
  parts.year = local.tm_year + 1900;
  parts.month = local.tm_mon + 1;
  parts.day = local.tm_mday;
  parts.hour = local.tm_hour;
  parts.minute = local.tm_min;
  parts.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second shows as :59
  return parts;
}

std::string ShortDateText(const DateTimeParts& parts, const FormatSettings& settings) {
  return PutTime(parts, settings.time_locale, "%x");
}

std::string LongTimeText(const DateTimeParts& parts, const FormatSettings& settings) {
  return PutTime(parts, settings.time_locale, "%X");
}

std::string SortableDateTimeText(const DateTimeParts& parts) {
  char text[32];
  // Zero padding gives each field a fixed width, which text order relies on for four-digit years.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", parts.year, parts.month, parts.day,
                parts.hour, parts.minute, parts.second);
  return text;
}

std::string MinutesSecondsText(std::uint32_t seconds, const FormatSettings& settings) {
  const std::uint32_t minute = seconds / 60 % 60;
  const std::uint32_t second = seconds % 60;
  std::string text = std::to_string(minute) + settings.time_separator;
  if (second < 10) text += '0';
  text += std::to_string(second);
  return text;
}

}  // namespace spinvert
