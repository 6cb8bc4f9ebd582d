#include "message/Boundary.h"

#include <algorithm>

namespace tolvane {
namespace {

// SplitMix64: a few multiplications a draw and nothing to set up, where a message needs
// only three numbers.
std::uint64_t NextDraw(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

}  // namespace

std::array<std::int32_t, 3> DrawBoundaryNumbers(std::uint32_t seed) {
    std::uint64_t state = seed;
    const auto draw = [&] {
        const std::uint64_t high = NextDraw(state) >> 32;  // uniform in [0, 2^32)
        return static_cast<std::int32_t>(1000000 + (high * 2000000) / 4294967296u);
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
