#include "runtime/asio/AsioLoop.h"

#include <algorithm>
#include <utility>

#include <asio/post.hpp>

#include "runtime/LinePoll.h"

namespace tolvane {

void AsioLoop::Yield() {
    lastPoll_ = std::chrono::steady_clock::now();
    RunPending(true);
}

// A line yield that would run nothing counts only toward the nesting: outside a yield,
// work left waiting has had its run posted already.
void AsioLoop::YieldBetweenLines() {
    const bool poll = LinePollDue(linesSincePoll_, lastPoll_);
    if (!poll && overHighWater_ == 0 && !OverHostMark()) {
        deepestYield_ = std::max(deepestYield_, yieldOwners_.size() + 1);
        return;
    }
    RunPending(poll);
}

void AsioLoop::RunPending(bool poll) {
    yieldOwners_.push_back(delivering_);
    deepestYield_ = std::max(deepestYield_, yieldOwners_.size());
    if (poll) io_.poll();
    while (overHighWater_ > 0 && io_.run_one() > 0) {}
    if (OverHostMark()) WaitForWrites();
    yieldOwners_.pop_back();
    if (yieldOwners_.empty()) ArmWaiting();
}

// The work left for the top level is only writes of short queues, which may start inside a
// yield; then the loop runs until the total is under the mark, or for kHostWait at most.
void AsioLoop::WaitForWrites() {
    constexpr auto kHostWait = std::chrono::milliseconds(20);
    constexpr auto kHostWaitPause = std::chrono::seconds(1);
    const auto now = std::chrono::steady_clock::now();
    if (now < hostWaitPausedUntil_) return;
    RunAtTopLevel();
    const auto deadline = now + kHostWait;
    while (OverHostMark() && io_.run_one_until(deadline) > 0) {}
    if (OverHostMark()) hostWaitPausedUntil_ = std::chrono::steady_clock::now() + kHostWaitPause;
}

void AsioLoop::ArmWaiting() {
    if (waitingPosted_ || (held_.empty() && atTopLevel_.empty())) return;
    waitingPosted_ = true;
    asio::post(io_, [this] {
        waitingPosted_ = false;
        RunWaiting();
    });
}

// Run from the loop; inside a yield what may not run yet waits for the next outermost
// return, which arms this again.
void AsioLoop::RunWaiting() {
    const bool topLevel = yieldOwners_.empty();
    if (topLevel || yieldOwners_.back() == nullptr) {
        auto work = std::exchange(held_, {});
        for (auto& deliver : work) deliver();
    }
    if (topLevel) RunAtTopLevel();
}

void AsioLoop::RunAtTopLevel() {
    auto work = std::exchange(atTopLevel_, {});
    for (auto& item : work) item();
}

void AsioLoop::Soon(std::function<void()> work) { asio::post(io_, std::move(work)); }

void AsioLoop::Deliver(const void* socket, const std::function<void()>& event) {
    struct Restore {
        AsioLoop& loop;
        const void* previous;
        ~Restore() { loop.delivering_ = previous; }
    } restore{*this, std::exchange(delivering_, socket)};
    event();
}

void AsioLoop::Hold(std::function<void()> deliver) {
    held_.push_back(std::move(deliver));
    if (yieldOwners_.empty()) ArmWaiting();
}

void AsioLoop::AtTopLevel(std::function<void()> work) {
    atTopLevel_.push_back(std::move(work));
    if (yieldOwners_.empty()) ArmWaiting();
}

bool AsioLoop::MayDeliver(const void* socket) const {
    return yieldOwners_.empty() || yieldOwners_.back() == nullptr || yieldOwners_.back() == socket;
}

void AsioLoop::OverHighWater(bool now, bool before) {
    if (now != before) overHighWater_ += now ? 1 : -1;
}

}  // namespace tolvane
