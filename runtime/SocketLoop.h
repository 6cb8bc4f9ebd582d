#pragma once
// What a socket core asks of its host's event loop: whether a yield is in progress, work
// run on a later turn or once no yield is in progress, the sockets' pressure, and whether a
// socket's event may reach its control now. A host that never holds events back keeps the
// delivery defaults; one without a mark for all its sockets together keeps Queued and
// OverHostMark. How the host yields is its own affair.
#include <cstddef>
#include <functional>

namespace tolvane {

class SocketLoop {
public:
    virtual ~SocketLoop() = default;

    virtual bool InYield() const = 0;
    virtual void Soon(std::function<void()> work) = 0;
    virtual void AtTopLevel(std::function<void()> work) = 0;

    // A socket's queue went over or under its high-water mark.
    virtual void OverHighWater(bool now, bool before) = 0;
    // A socket's queue went from `before` to `now` bytes.
    virtual void Queued(std::size_t /*before*/, std::size_t /*now*/) {}
    // Over it, a short queue is written inside a yield too.
    virtual bool OverHostMark() const { return false; }

    // `socket` is any identity of the socket. When an event may not be delivered now, the
    // socket holds it and Hold's `deliver` runs once one may be; Deliver runs one event.
    virtual bool MayDeliver(const void* /*socket*/) const { return true; }
    virtual void Hold(std::function<void()> deliver) { deliver(); }
    virtual void Deliver(const void* /*socket*/, const std::function<void()>& event) { event(); }
};

}  // namespace tolvane
