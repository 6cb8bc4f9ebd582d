#include "message/LongDate.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace tolvane {

std::string LongDate(const LocalDateTime& date) {
    static constexpr std::array<const char*, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
    static constexpr std::array<const char*, 12> kMonths{"January", "February", "March",     "April",
                                                         "May",     "June",     "July",      "August",
                                                         "September", "October", "November", "December"};
    const std::chrono::year_month_day ymd{std::chrono::year{date.year},
                                          std::chrono::month{static_cast<unsigned>(date.month)},
                                          std::chrono::day{static_cast<unsigned>(date.day)}};
    const std::chrono::weekday weekday{std::chrono::sys_days{ymd}};
    const int month = date.month >= 1 && date.month <= 12 ? date.month : 1;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %s %d, %04d", kDays[weekday.c_encoding()], kMonths[month - 1],
                  date.day, date.year);
    return buffer;
}

std::string TimeOfDay(const LocalDateTime& time) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", time.hour, time.minute, time.second);
    return buffer;
}

}  // namespace tolvane
