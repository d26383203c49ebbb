#pragma once
// A moment as the calendar and clock of the system's time zone show it: zip archives date
// their entries so. Each OS has its own implementation file, picked by CMake.

#include <cstdint>

namespace bf {

struct LocalCalendar {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// False when the system cannot say (a moment out of its range).
bool ToLocalCalendar(std::int64_t unixSeconds, LocalCalendar& out);

}  // namespace bf
