#pragma once
// The default host: an asio::io_context as the event loop. Yield runs what is pending
// (a nested poll); YieldBetweenLines does so at most every kPollInterval. Both, while a
// socket has more than its high-water mark queued, keep running handlers until its writes
// catch up, so memory stays bounded. When the outermost yield returns, sockets post again
// the flushes they deferred during it.
#include <asio/executor_work_guard.hpp>
#include <chrono>
#include <asio/io_context.hpp>
#include <vector>

#include "control/Host.h"

namespace tolvane {

class AsioSocket;

class AsioHost : public Host {
public:
    explicit AsioHost(asio::io_context& io);

    void Yield() override;
    void YieldBetweenLines() override;
    std::optional<std::string> ComputerName(std::size_t bufferSize) override;
    LocalDateTime Now() override;
    std::uint32_t Seed() override;

    asio::io_context& Context() { return io_; }
    bool InYield() const { return yieldDepth_ > 0; }
    void Watch(AsioSocket* socket);
    void Unwatch(AsioSocket* socket);

private:
    bool UnderPressure() const;
    void RunPending(bool poll);

    asio::io_context& io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<AsioSocket*> sockets_;
    int yieldDepth_ = 0;
    std::chrono::steady_clock::time_point lastPoll_{};
    static constexpr std::chrono::microseconds kPollInterval{100};
};

}  // namespace tolvane
