#include "modules/Percent.h"

namespace tolvane {

std::int32_t PercentOf(std::int64_t count, std::int64_t total) {
    const std::int64_t scaled = count * 100;  // exact for any count below 92 petabytes
    std::int64_t quotient = scaled / total;
    const std::int64_t twiceRemainder = (scaled % total) * 2;
    if (twiceRemainder > total || (twiceRemainder == total && quotient % 2 != 0)) ++quotient;
    return static_cast<std::int32_t>(quotient);
}

}  // namespace tolvane
