#pragma once
#include <array>
#include <cstdint>

namespace tolvane {

// The boundary numbers of one message, one for each level of nesting (mixed, alternative,
// related), each uniform over 1000000..2999999, drawn from a generator seeded with `seed`;
// each is drawn again until it differs from those before it.
std::array<std::int32_t, 3> DrawBoundaryNumbers(std::uint32_t seed);

}  // namespace tolvane
