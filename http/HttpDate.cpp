/*
 * Reads an HTTP date in any of three layouts and writes the IMF-fixdate one. ParseHttpDate tells
 * the layouts apart by length, separators and the weekday name, pulls the fields out with Digits,
 * Clock, MonthOf and IsWeekday, and hands them to Moment, which checks the calendar and builds the
 * time point. FormatHttpDate goes the other way with the chrono calendar types and snprintf. A
 * weekday name only has to be one of the seven; it is not compared with the date.
 */
#include "http/HttpDate.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace bf {

namespace {

constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly `count` decimal digits starting at `at`, so "1994" at 0 with count 4 gives 1994;
// false when the text ends first or any byte is no digit, and then `out` holds whatever digits
// were read before.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

namespace {

// Exact, case-sensitive match of a three-letter name gives 1 to 12; anything else gives 0, which
// Moment refuses.
int MonthOf(std::string_view name) {
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

// With `full`, only the whole names of the RFC 850 layout match; otherwise only the three-letter
// ones; case matters in both.
bool IsWeekday(std::string_view name, bool full) {
  static constexpr std::array<const char*, 7> kFull = {
      "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  for (std::size_t i = 0; i < 7; ++i) {
    if (name == (full ? kFull[i] : kWeekdays[i])) return true;
  }
  return false;
}

// "08:49:37" at `at`.
bool Clock(std::string_view s, std::size_t at, int& hour, int& minute, int& second) {
  // Each colon is checked by index only after the digits before it, so all eight bytes must be
  // present.
  return Digits(s, at, 2, hour) && s.size() > at + 2 && s[at + 2] == ':' &&
         Digits(s, at + 3, 2, minute) && s.size() > at + 5 && s[at + 5] == ':' &&
         Digits(s, at + 6, 2, second);
}

// The parts come from Digits, so none is negative and only the upper bounds need checking.
std::optional<SysSeconds> Moment(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() refuses days the month lacks, such as the 30th of February; second 60 is let through
  // and simply adds on, so 08:59:60 becomes 09:00:00.
  if (month == 0 || !date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

}  // namespace

std::optional<SysSeconds> ParseHttpDate(const Text& text, SysSeconds now) {
  const std::string_view s(text);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT": 29 bytes at fixed places.
  if (s.size() == 29 && s.substr(3, 2) == ", " && s.substr(25) == " GMT") {
    // Bytes 7, 11 and 16 are the spaces around month and year; the month name at 8 to 10 is judged
    // by MonthOf inside Moment.
    if (!IsWeekday(s.substr(0, 3), false) || !Digits(s, 5, 2, day) || s[7] != ' ' ||
        s[11] != ' ' || !Digits(s, 12, 4, year) || s[16] != ' ' ||
        !Clock(s, 17, hour, minute, second)) {
      return std::nullopt;
    }
    return Moment(year, MonthOf(s.substr(8, 3)), day, hour, minute, second);
  }
  // RFC 850, "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year, read as the latest year with
  // those digits that is not more than 50 years ahead.
  const std::size_t comma = s.find(", ");
  // The weekday before the comma must be a full name, so an IMF-fixdate of the wrong length, with
  // "Sun" before its comma, is not read here.
  if (comma != std::string_view::npos && IsWeekday(s.substr(0, comma), true)) {
    const std::string_view rest = s.substr(comma + 2);
    // `rest` is "06-Nov-94 08:49:37 GMT": 22 bytes, dashes at 2 and 6, a space at 9 and the clock
    // from 10.
    if (rest.size() != 22 || rest[2] != '-' || rest[6] != '-' || rest[9] != ' ' ||
        rest.substr(18) != " GMT" || !Digits(rest, 0, 2, day) || !Digits(rest, 7, 2, year) ||
        !Clock(rest, 10, hour, minute, second)) {
      return std::nullopt;
    }
    using namespace std::chrono;
    const int thisYear = static_cast<int>(year_month_day(floor<days>(now)).year());
    // The two digits are first put in the current century, then moved by one century so the year
    // lands above thisYear - 50 and at most thisYear + 50: when thisYear ends in 24, digits 94
    // first land 70 years ahead and move back a century, while 30 stays 6 years ahead.
    year += thisYear - thisYear % 100;
    if (year > thisYear + 50) year -= 100;
    if (year <= thisYear - 50) year += 100;
    return Moment(year, MonthOf(rest.substr(3, 3)), day, hour, minute, second);
  }
  // asctime, "Sun Nov  6 08:49:37 1994": the day padded with a space.
  if (s.size() == 24 && s[3] == ' ' && s[7] == ' ' && s[10] == ' ' && s[19] == ' ' &&
      IsWeekday(s.substr(0, 3), false)) {
    // A one-digit day is written as a space at 8 and its digit at 9; a two-digit day fills 8 and
    // 9.
    const bool padded = s[8] == ' ';
    if (!(padded ? Digits(s, 9, 1, day) : Digits(s, 8, 2, day)) ||
        !Clock(s, 11, hour, minute, second) || !Digits(s, 20, 4, year)) {
      return std::nullopt;
    }
    return Moment(year, MonthOf(s.substr(4, 3)), day, hour, minute, second);
  }
  return std::nullopt;
}

Text FormatHttpDate(SysSeconds time) {
  using namespace std::chrono;
  // floor, not a cast, picks the day that holds the moment even before the epoch, so time - days
  // is never negative and hh_mm_ss gets a time of day.
  const sys_days days = floor<std::chrono::days>(time);
  const year_month_day date(days);
  const hh_mm_ss<seconds> clock(time - days);
  const weekday wd(days);
  char buffer[40];
  // c_encoding is 0 for Sunday, the order of kWeekdays; the month is 1-based, hence the - 1.
  std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kWeekdays[wd.c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buffer;
}

}  // namespace bf
