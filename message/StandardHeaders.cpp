#include "message/StandardHeaders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tolvane {
namespace {

// Zeller's congruence for the Gregorian calendar; 0 is Sunday.
int DayOfWeek(int year, int month, int day) {
    if (month < 3) month += 12, year -= 1;
    const int k = year % 100, j = year / 100;
    const int h = (day + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 is Saturday
    return (h + 6) % 7;
}

}  // namespace

std::string Rfc5322Date(const LocalDateTime& when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int offset = std::abs(when.utcOffsetMinutes);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                  kDays[DayOfWeek(when.year, when.month, when.day)], when.day,
                  kMonths[std::clamp(when.month, 1, 12) - 1], when.year, when.hour, when.minute, when.second,
                  when.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

std::string MessageId(std::uint64_t seed, std::uint64_t sequence, const LocalDateTime& when, std::string_view domain) {
    char unique[80];
    std::snprintf(unique, sizeof unique, "%04d%02d%02d%02d%02d%02d.%016llx.%llu", when.year, when.month, when.day,
                  when.hour, when.minute, when.second, static_cast<unsigned long long>(seed),
                  static_cast<unsigned long long>(sequence));
    std::string id = "<";
    id.append(unique).append("@").append(domain).append(">");
    return id;
}

}  // namespace tolvane
