#include "message/Boundary.h"

#include <random>

namespace tolvane {

std::pair<std::int32_t, std::int32_t> DrawBoundaryNumbers(std::uint32_t seed) {
    std::mt19937 generator(seed);
    const auto draw = [&] {
        const double r = static_cast<double>(generator()) / 4294967296.0;  // uniform in [0, 1)
        return static_cast<std::int32_t>(r * 2000000.0 + 1000000.0);
    };
    const std::int32_t first = draw();
    std::int32_t second = draw();
    while (second == first) second = draw();
    return {first, second};
}

}  // namespace tolvane
