// Locale-dependent text forms used by the template keywords: numbers with
// thousands and decimal separators, the short date and long time forms, and
// play times as "m:ss".
//
// The forms follow one FormatSettings value. By default it is read once
// from the user's locale (LANG / LC_* on POSIX); a shell or a test may
// replace it with SetFormatSettings before expanding templates.
//
//   FormatSettings german = FormatSettings::FromLocale(some_locale);
//   SetFormatSettings(german);
//   FormatFraction(1234567, 1, 0, true);  // "1.234.567"
#pragma once

#include <cstdint>
#include <ctime>
#include <locale>
#include <memory>
#include <string>

namespace spinvert {

struct FormatSettings {
  // Put between groups of three digits by the "n" number forms; may be empty.
  std::string thousand_separator;
  std::string decimal_separator = ".";
  // Between hours, minutes and seconds of a time ("m:ss" play times).
  std::string time_separator = ":";
  // Gives the short date ("%x") and long time ("%X") forms.
  std::locale time_locale = std::locale::classic();
  // The widest short date and long time the locale gives, in characters
  // ("PM" and month names included); the date and time keywords are at
  // least this wide by default.
  std::int32_t short_date_width = 8;
  std::int32_t long_time_width = 8;

  // Separators from the locale's numpunct facet (no thousands separator when
  // it defines no grouping), date and time forms from its time_put facet.
  static FormatSettings FromLocale(const std::locale& locale);
  // The user's locale; the "C" locale when the environment names none or
  // names one the system does not have.
  static FormatSettings User();
};

// The settings in force; the user's locale until SetFormatSettings.
std::shared_ptr<const FormatSettings> CurrentFormatSettings();
void SetFormatSettings(FormatSettings settings);

// numerator / denominator with `decimals` places, rounded half away from
// zero, using the decimal separator and, with `grouped`, the thousands
// separator every three digits. Exact for any int64 quotient whose scaled
// value fits in 63 bits. `denominator` must be positive.
std::string FormatFraction(std::int64_t numerator, std::int64_t denominator, int decimals,
                           bool grouped, const FormatSettings& settings);

// A calendar date and time of day.
struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
};

// Days since 30 December 1899 with the time of day as the fraction, split
// into its parts (rounded to the nearest second).
DateTimeParts DecodeDateTime(double value);
// The local date and time now.
DateTimeParts CurrentDateTime();

std::string ShortDateText(const DateTimeParts& parts, const FormatSettings& settings);
std::string LongTimeText(const DateTimeParts& parts, const FormatSettings& settings);
// "yyyymmddhhnnss": sorts as text in time order.
std::string SortableDateTimeText(const DateTimeParts& parts);
// A number of seconds as minutes of the hour without a leading zero, the
// time separator and two-digit seconds; whole hours are dropped (3725 gives
// "2:05").
std::string MinutesSecondsText(std::uint32_t seconds, const FormatSettings& settings);

}  // namespace spinvert
