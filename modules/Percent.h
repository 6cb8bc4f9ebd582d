#pragma once
#include <cstdint>

namespace tolvane {

// count × 100 ÷ total rounded to the nearest whole number, halves to the even neighbour,
// computed exactly in 64-bit integers. total must be greater than 0.
std::int32_t PercentOf(std::int64_t count, std::int64_t total);

}  // namespace tolvane
