#pragma once
#include <cstdint>
#include <utility>

namespace tolvane {

// The two boundary numbers of one message, each uniform over 1000000..2999999, drawn from
// a generator seeded with `seed`; the second is drawn again until it differs from the first.
std::pair<std::int32_t, std::int32_t> DrawBoundaryNumbers(std::uint32_t seed);

}  // namespace tolvane
