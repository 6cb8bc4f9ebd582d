#include "modules/Percent.h"

#include <algorithm>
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
    // PercentOf gives percent_ + 1 or more from the count where count x 200 reaches
    // (2 x percent_ + 1) x total; at equality the half rounds to the even one of the two.
    const std::int32_t wanted = percent_ + 1;
    const std::int64_t halves = 2 * wanted - 1;
    const std::int64_t whole = total_ / 200 * halves, part = total_ % 200 * halves;  // exact, without overflow
    std::int64_t first = whole + part / 200 + (part % 200 != 0 ? 1 : 0);
    if (part % 200 == 0 && wanted % 2 != 0) ++first;
    next_ = std::max(first, count + 1);
    return rose;
}

}  // namespace tolvane
