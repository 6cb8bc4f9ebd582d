#pragma once
#include <cstdint>

namespace tolvane {

// count × 100 ÷ total rounded to the nearest whole number, halves to the even neighbour,
// computed exactly in 64-bit integers. total must be greater than 0.
std::int32_t PercentOf(std::int64_t count, std::int64_t total);

}  // namespace tolvane

namespace tolvane {

// The percentages of a count that rises towards a total, as PercentOf gives them (at most
// 100), computed only when the count reaches the next value that changes them: one
// comparison per step instead of a division.
class PercentSteps {
public:
    explicit PercentSteps(std::int64_t total) : total_(total) {}
    // True when `count` gives a higher percentage than the last one reached.
    bool Reached(std::int64_t count) { return count >= next_ && Advance(count); }
    std::int32_t Percent() const { return percent_; }
    // The smallest count that may give a higher percentage.
    std::int64_t Next() const { return next_; }

private:
    bool Advance(std::int64_t count);

    std::int64_t total_;
    std::int64_t next_ = 0;  // the smallest count known to give a higher percentage
    std::int32_t percent_ = 0;
};

}  // namespace tolvane
