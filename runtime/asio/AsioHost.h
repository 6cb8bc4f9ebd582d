#pragma once
// The default host: an asio::io_context as the event loop.
// - Yield runs what is pending (a nested poll); YieldBetweenLines does so at most every
//   100 µs. While a socket has more than its high-water mark queued, both keep
//   running handlers until its writes catch up, so memory stays bounded.
// - Inside a yield made while one socket's event was being handled, only that socket's
//   events reach the control; the other sockets' events wait until the outermost yield has
//   returned. One control's yield thus never runs another control's whole transfer, and the
//   nesting of yields stays bounded however many controls share the loop. A yield made
//   outside any socket event (a send request from the host) lets every socket's events run.
// - Work a socket leaves for the top level of the loop (AtTopLevel) runs once no yield is in
//   progress; held events (Hold) are delivered once no control's yield is in progress. The
//   loop checks for both at most once per outermost yield, whatever the number of sockets.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <tolvane/smtp/Export.h>
#include <tolvane/smtp/Host.h>

namespace tolvane {

class TOLVANE_SMTP_API AsioHost : public Host {
public:
    // Starts looking up this computer's fully qualified name in the background (at most 2 s).
    explicit AsioHost(asio::io_context& io);
    ~AsioHost() override;
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    void Yield() override;
    void YieldBetweenLines() override;
    std::optional<std::string> ComputerName(std::size_t bufferSize) override;
    std::optional<std::string> FullyQualifiedName() override;
    LocalDateTime Now() override;
    std::uint32_t Seed() override;
    std::unique_ptr<Timer> CreateTimer() override;

    asio::io_context& Context() { return io_; }
    bool InYield() const { return !yieldOwners_.empty(); }
    // The deepest nesting of yields seen so far.
    std::size_t DeepestYield() const { return deepestYield_; }

    // For the sockets of this host. `socket` is any identity of the socket.
    bool MayDeliver(const void* socket) const;
    class Delivering {
    public:
        Delivering(AsioHost& host, const void* socket) : host_(host), previous_(host.delivering_) {
            host.delivering_ = socket;
        }
        ~Delivering() { host_.delivering_ = previous_; }
        Delivering(const Delivering&) = delete;
        Delivering& operator=(const Delivering&) = delete;

    private:
        AsioHost& host_;
        const void* previous_;
    };
    void AtTopLevel(std::function<void()> work);
    // `deliver` runs a socket's held events; it is called once, when they may run.
    void Hold(std::function<void()> deliver);
    void OverHighWater(bool now, bool before);

private:
    void RunPending(bool poll);
    void ArmWaiting();
    void RunWaiting();

    struct FullName;

    asio::io_context& io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::shared_ptr<FullName> fullName_;  // the lookup and, once it ended, its answer
    const void* delivering_ = nullptr;       // the socket whose event is being handled
    std::vector<const void*> yieldOwners_;   // per yield in progress: that socket, or none
    std::size_t deepestYield_ = 0;
    std::vector<std::function<void()>> atTopLevel_;
    std::vector<std::function<void()>> held_;
    bool waitingPosted_ = false;
    int overHighWater_ = 0;  // sockets with more than their high-water mark queued
    unsigned linesSincePoll_ = 0;
    std::chrono::steady_clock::time_point lastPoll_{};
};

}  // namespace tolvane
