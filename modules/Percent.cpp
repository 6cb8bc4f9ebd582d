#include "modules/Percent.h"

#include <cstdint>

namespace tolvane {

std::int32_t PercentOf(std::int64_t count, std::int64_t total) {
    const std::int64_t scaled = count * 100;  // exact for any count below 92 petabytes
    std::int64_t quotient = scaled / total;
    const std::int64_t twiceRemainder = (scaled % total) * 2;
    if (twiceRemainder > total || (twiceRemainder == total && quotient % 2 != 0)) ++quotient;
    return static_cast<std::int32_t>(quotient);
}

}  // namespace tolvane

namespace tolvane {
namespace {

std::int32_t CappedPercent(std::int64_t count, std::int64_t total) {
    const std::int32_t percent = PercentOf(count, total);
    return percent > 100 ? 100 : percent;
}

}  // namespace

bool PercentSteps::Advance(std::int64_t count) {
    if (total_ <= 0) {  // an unknown total: no step is ever reached
        next_ = INT64_MAX;
        return false;
    }
    const std::int32_t percent = CappedPercent(count, total_);
    const bool rose = percent > percent_;
    if (rose) percent_ = percent;
    if (percent_ >= 100) {
        next_ = INT64_MAX;
        return rose;
    }
    // The first count above `count` that gives more than percent_: PercentOf rounds, so it
    // lies at most two past (percent_ + 1) × total ÷ 100.
    std::int64_t low = count + 1, high = (percent_ + 1) * (total_ / 100) + ((percent_ + 1) * (total_ % 100)) / 100 + 2;
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (CappedPercent(middle, total_) > percent_)
            high = middle;
        else
            low = middle + 1;
    }
    next_ = low;
    return rose;
}

}  // namespace tolvane
