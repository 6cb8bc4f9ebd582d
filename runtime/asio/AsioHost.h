#pragma once
// The default host: an asio::io_context as the event loop.
// - Yield runs what is pending (a nested poll); YieldBetweenLines does so at most every
//   100 µs. While a socket has more than its high-water mark queued, both keep
//   running handlers until its writes catch up, so memory stays bounded. While all
//   sockets together have more than 16 MiB queued (many controls composing at once), a
//   yield also starts the writes left for the top level and runs handlers until the total
//   is under that mark again, for at most 20 ms; a wait that runs out pauses this for 1 s,
//   so peers that stopped reading slow the others but never stop them.
// - Inside a yield made while one socket's event was being handled, only that socket's
//   events reach the control; the other sockets' events wait until the outermost yield has
//   returned. One control's yield thus never runs another control's whole transfer, and the
//   nesting of yields stays bounded however many controls share the loop. A yield made
//   outside any socket event (a send request from the host) lets every socket's events run.
// - Work a socket leaves for the top level of the loop (AtTopLevel: a write of a short
//   queue) runs once no yield is in progress, or in a yield over the 16 MiB mark; held
//   events (Hold) are delivered once no control's yield is in progress. The loop checks
//   for both at most once per outermost yield, whatever the number of sockets.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>

#include <tolvane/smtp/Export.h>
#include <tolvane/smtp/Host.h>

namespace tolvane {

class AsioLoop;
struct AsioHostNameLookup;

class TOLVANE_SMTP_API AsioHost : public Host {
public:
    // Starts looking up this computer's fully qualified name in the background (at most 2 s).
    explicit AsioHost(asio::io_context& io);
    ~AsioHost() override;
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    void Yield() override;
    void YieldBetweenLines() override;
    bool NextLineYieldIsIdle() const override;
    std::optional<std::string> ComputerName(std::size_t bufferSize) override;
    std::optional<std::string> FullyQualifiedName() override;
    // Through libidn2 (IDNA 2008, non-transitional), loaded on the first call.
    std::optional<std::string> AsciiDomain(const std::string& domain) override;
    LocalDateTime Now() override;
    std::uint32_t Seed() override;
    std::unique_ptr<Timer> CreateTimer() override;

    asio::io_context& Context() { return io_; }
    bool InYield() const;
    // The deepest nesting of yields seen so far.
    std::size_t DeepestYield() const;
    // The state this host's sockets share with it (runtime/asio/AsioLoop.h).
    AsioLoop& Loop() { return *loop_; }

private:
    asio::io_context& io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::shared_ptr<AsioHostNameLookup> fullName_;  // the lookup and, once it ended, its answer
    std::unique_ptr<AsioLoop> loop_;
    std::optional<std::string> computerName_;
};

}  // namespace tolvane
