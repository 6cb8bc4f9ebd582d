#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The METHOD property of an iCalendar object (RFC 5545: its lines unfolded first, the
// property directly inside VCALENDAR), in upper case; nothing when there is none or its
// value is no iana-token of at most 25 characters.
std::optional<std::string> CalendarMethod(std::string_view calendar);

}  // namespace tolvane
