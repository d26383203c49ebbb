/*
 * Converts Unix seconds to the system time zone's calendar with localtime_r, shifting tm's
 * 1900-based year and 0-based month.
 */
#include <ctime>

#include "base/LocalTime.h"

namespace bf {

bool ToLocalCalendar(std::int64_t unixSeconds, LocalCalendar& out) {
  const std::time_t when = static_cast<std::time_t>(unixSeconds);
  // Refuses a value the platform's time_t cannot hold instead of converting a truncated moment.
  if (static_cast<std::int64_t>(when) != unixSeconds) return false;
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return false;
  out = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
         local.tm_hour,        local.tm_min,     local.tm_sec};
  return true;
}

}  // namespace bf
