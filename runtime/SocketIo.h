#pragma once
// The network calls a socket core drives, one connection at a time; a runtime implements
// them over its library and reports what they did to the core (SocketCore's reports), with
// the generation of the connection they belong to.
#include <cstdint>
#include <memory>
#include <string>

#include <tolvane/smtp/Socket.h>
#include "runtime/ChunkQueue.h"

namespace tolvane {

class SocketIo {
public:
    virtual ~SocketIo() = default;

    // Resolves the name and connects: Resolved, Connecting, then Connected or Failed.
    virtual void Open(const std::string& host, std::int32_t port) = 0;
    // Writes one chunk, held for as long as the write needs it: Wrote, or WriteFailed.
    virtual void Transmit(const std::shared_ptr<ChunkQueue::Chunk>& chunk) = 0;
    // Begins TLS on the open connection: Handshaken.
    virtual void Secure(const TlsOptions& options) = 0;
    // Ends the connection at once; an encrypted one sends close_notify first if that
    // needs no wait. Nothing of it is reported afterwards.
    virtual void Shut() = 0;
    virtual std::string OwnAddress() const = 0;
    // Bytes that have arrived and are not yet reported (a write's report counts them).
    virtual std::uint64_t Unread() const { return 0; }
};

}  // namespace tolvane
