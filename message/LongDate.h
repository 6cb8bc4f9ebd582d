#pragma once
#include <string>

#include <tolvane/smtp/Host.h>

namespace tolvane {

// "Tuesday, December 22, 2026": the US English long date, whatever the process locale.
std::string LongDate(const LocalDateTime& date);
// "17:05:09": the 24-hour time of day.
std::string TimeOfDay(const LocalDateTime& time);

}  // namespace tolvane
