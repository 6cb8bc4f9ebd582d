#include "message/Boundary.h"

#include <algorithm>
#include <random>

namespace tolvane {

std::array<std::int32_t, 3> DrawBoundaryNumbers(std::uint32_t seed) {
    std::mt19937 generator(seed);
    const auto draw = [&] {
        const double r = static_cast<double>(generator()) / 4294967296.0;  // uniform in [0, 1)
        return static_cast<std::int32_t>(r * 2000000.0 + 1000000.0);
    };
    std::array<std::int32_t, 3> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        do numbers[i] = draw();
        while (std::find(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(i), numbers[i]) !=
               numbers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return numbers;
}

}  // namespace tolvane
