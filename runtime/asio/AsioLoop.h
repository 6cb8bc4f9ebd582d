#pragma once
// AsioHost's loop as its sockets' cores see it: the yields in progress and the events that
// must wait for them (see AsioHost.h for the rules). Not part of the installed interface.
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <vector>

#include "runtime/LinePoll.h"
#include "runtime/SocketLoop.h"

namespace tolvane {

class AsioLoop final : public SocketLoop {
public:
    explicit AsioLoop(asio::io_context& io) : io_(io) {}

    void Yield();
    void YieldBetweenLines();
    // No poll is due at the next line's yield, and no socket's writes are to be waited for.
    bool NextLineYieldIsIdle() const {
        return linesSincePoll_ + 1 < kLinesPerClockRead && overHighWater_ == 0 && !OverHostMark();
    }
    bool InYield() const override { return !yieldOwners_.empty(); }
    std::size_t DeepestYield() const { return deepestYield_; }

    void Soon(std::function<void()> work) override;
    void AtTopLevel(std::function<void()> work) override;
    bool MayDeliver(const void* socket) const override;
    // `deliver` runs a socket's held events; it is called once, when they may run.
    void Hold(std::function<void()> deliver) override;
    // Marks, while the event runs, the socket whose event is being handled.
    void Deliver(const void* socket, const std::function<void()>& event) override;
    void OverHighWater(bool now, bool before) override;
    // What all sockets have queued, and the mark above which a yield waits for their writes.
    static constexpr std::size_t kHostHighWaterBytes = 16 * 1024 * 1024;
    void Queued(std::size_t before, std::size_t now) override { queuedTotal_ = queuedTotal_ - before + now; }
    bool OverHostMark() const override { return queuedTotal_ > kHostHighWaterBytes; }

private:
    void RunPending(bool poll);
    void WaitForWrites();
    void ArmWaiting();
    void RunWaiting();
    void RunAtTopLevel();  // the work left for the top level, as it stands now

    asio::io_context& io_;
    const void* delivering_ = nullptr;      // the socket whose event is being handled
    std::vector<const void*> yieldOwners_;  // per yield in progress: that socket, or none
    std::size_t deepestYield_ = 0;
    std::vector<std::function<void()>> atTopLevel_;
    std::vector<std::function<void()>> held_;
    bool waitingPosted_ = false;
    int overHighWater_ = 0;  // sockets with more than their high-water mark queued
    std::size_t queuedTotal_ = 0;
    std::chrono::steady_clock::time_point hostWaitPausedUntil_{};
    unsigned linesSincePoll_ = 0;
    std::chrono::steady_clock::time_point lastPoll_{};
};

}  // namespace tolvane
