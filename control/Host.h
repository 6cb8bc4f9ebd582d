#pragma once
// What the platform gives the control: a yield to the host's event processing, the local
// computer name, the local date and time, and a seed for the random boundaries.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tolvane/smtp/Export.h>

namespace tolvane {

struct LocalDateTime {
    int year = 0, month = 1, day = 1;      // calendar date
    int hour = 0, minute = 0, second = 0;  // 24-hour time of day
    int utcOffsetMinutes = 0;              // local time minus UTC
};

// A one-shot timer of the host's event loop; Start again replaces the pending call.
class TOLVANE_SMTP_API Timer {
public:
    virtual ~Timer() = default;
    virtual void Start(std::chrono::milliseconds delay, std::function<void()> due) = 0;
    virtual void Stop() = 0;
};

class TOLVANE_SMTP_API Host {
public:
    virtual ~Host() = default;
    // Runs what is pending in the host's event processing, then returns.
    virtual void Yield() = 0;
    // The yield before each attachment line, tens of thousands of times a second: a host
    // may run its event processing less often here, as long as it still runs it within a
    // fraction of a millisecond.
    virtual void YieldBetweenLines() { Yield(); }
    // Whether the next YieldBetweenLines runs nothing at all (no event processing, no
    // handler): until it does, the control may keep the lines it composes and hand them to
    // the socket together.
    virtual bool NextLineYieldIsIdle() const { return false; }
    // The computer name as the system reports it into a buffer of the given size,
    // or nothing when it cannot be read.
    virtual std::optional<std::string> ComputerName(std::size_t bufferSize) = 0;
    // This computer's fully qualified name, if the host knows it now without blocking (a
    // host may look it up once, in the background, and answer nothing until then).
    virtual std::optional<std::string> FullyQualifiedName() { return std::nullopt; }
    // A domain name outside ASCII in its A-label form (IDNA 2008: "bücher.de" gives
    // "xn--bcher-kva.de"), or nothing when the host cannot convert it.
    virtual std::optional<std::string> AsciiDomain(const std::string& domain) {
        (void)domain;
        return std::nullopt;
    }
    virtual LocalDateTime Now() = 0;
    virtual std::uint32_t Seed() = 0;
    // A timer for the reply timeout; a host without timers returns none, and the control
    // then waits for replies as long as the connection lasts.
    virtual std::unique_ptr<Timer> CreateTimer() { return nullptr; }
    // A call into the control `owner` from outside (one of its methods, a socket event, a
    // timer). A host whose yields return to its own loop runs it where a yield can suspend
    // it: the call may then return before `call` has ended, which goes on from the loop.
    virtual void Enter(const void* owner, std::function<void()> call) {
        (void)owner;
        call();
    }
    // Whether the control's events go through Raise; then each carries its own copy of
    // its arguments, for a handler that may go on after the control has.
    virtual bool RaisesApart() const { return false; }
    // One of the control's events: a host may run the handler so that, when the handler
    // runs an event loop of its own (a modal dialog), the control goes on meanwhile.
    virtual void Raise(std::function<void()> event) { event(); }
};

}  // namespace tolvane
