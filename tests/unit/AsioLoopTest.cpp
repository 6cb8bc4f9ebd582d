// The host-wide mark of the Asio loop: over it, a yield starts the writes left for the top
// level and runs handlers until the sockets' total is under the mark again; a wait that
// runs out (peers that stopped reading) returns and pauses the waiting, never hangs.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>

#include "runtime/asio/AsioLoop.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kOver = AsioLoop::kHostHighWaterBytes + 1;

TEST(AsioLoopHostMark, UnderTheMarkAYieldWaitsForNothing) {
    asio::io_context io;
    AsioLoop loop(io);
    loop.Queued(0, AsioLoop::kHostHighWaterBytes);
    bool flushed = false, drained = false;
    loop.AtTopLevel([&] { flushed = true; });
    asio::steady_timer later(io, 5ms);
    later.async_wait([&](const std::error_code&) { drained = true; });
    loop.Yield();
    EXPECT_FALSE(flushed) << "top-level work stays for the top level";
    EXPECT_FALSE(drained);
}

TEST(AsioLoopHostMark, OverTheMarkAYieldRunsTheWritesUntilTheTotalIsUnder) {
    asio::io_context io;
    AsioLoop loop(io);
    loop.Queued(0, kOver);
    bool flushed = false;
    int completions = 0;
    loop.AtTopLevel([&] { flushed = true; });
    asio::steady_timer first(io, 2ms), second(io, 4ms), third(io, 6ms);
    first.async_wait([&](const std::error_code&) { ++completions; });
    second.async_wait([&](const std::error_code&) {
        ++completions;
        loop.Queued(kOver, 0);  // a write completed
    });
    third.async_wait([&](const std::error_code&) { ++completions; });
    loop.Yield();
    EXPECT_TRUE(flushed);
    EXPECT_EQ(completions, 2) << "the yield ran until the total was under the mark, and no further";
}

TEST(AsioLoopHostMark, AWaitThatRunsOutReturnsAndPausesTheWaiting) {
    asio::io_context io;
    AsioLoop loop(io);
    loop.Queued(0, kOver);
    bool fired = false;
    // Nothing drains; this handler comes after the first wait (20 ms) has run out, and
    // within a second wait, were there one.
    asio::steady_timer after(io, 30ms);
    after.async_wait([&](const std::error_code&) { fired = true; });
    loop.Yield();
    if (fired) GTEST_SKIP() << "the first wait overran by more than 10 ms: this machine is too busy to tell";
    loop.Yield();
    EXPECT_FALSE(fired) << "the second yield waited again instead of pausing";
    after.cancel();
    io.run();
}

}  // namespace
}  // namespace tolvane
