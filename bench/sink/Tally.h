// What the sink has taken, shared by its loops.
#pragma once

#include <atomic>
#include <cstdint>

namespace sink {

struct Tally {
    std::atomic<std::uint64_t> messages{0}, bytes{0}, connections{0};
};

}  // namespace sink
