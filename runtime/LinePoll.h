#pragma once
// When a host's per-line yield runs its event loop: at most every kLinePollInterval, with
// the clock read only every kLinesPerClockRead lines (tens of thousands of lines a second;
// asking the kernel for events at each would cost more than the encoding). `lines` and
// `lastPoll` are the host's; any other yield sets `lastPoll` when it polls.
#include <chrono>

namespace tolvane {

inline constexpr std::chrono::microseconds kLinePollInterval{100};
inline constexpr unsigned kLinesPerClockRead = 64;

inline bool LinePollDue(unsigned& lines, std::chrono::steady_clock::time_point& lastPoll) {
    if (++lines < kLinesPerClockRead) return false;
    lines = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPoll < kLinePollInterval) return false;
    lastPoll = now;
    return true;
}

}  // namespace tolvane
