#pragma once
// The socket contract over any runtime's network calls (SocketIo), in its host's loop
// (SocketLoop): states, the queue of chunks and when a write starts, pressure toward the
// host, held delivery, generations, and the written and received counts of OnWritten.
// - States: 4 resolving, 5 resolved, 6 connecting, 7 connected, 8 closing (the peer
//   closed, after its last data), 9 error, 0 closed; after the peer's close or an error
//   nothing more is written and SendData fails. One close and one error event at most.
// - SendData queues in chunks of at most 64 KiB (SendSpace lends the free end of the last
//   one); a write of one chunk starts once a chunk is full, when the loop is at the top
//   level (no yield in progress) or when the host is over its own mark. A progress event
//   comes per write the runtime reports, send complete once nothing is queued.
// - Above the high-water mark queued, the socket counts as over it for the host's yields.
// - Events reach the control when the host allows, in the order they came; arrivals held
//   back are one event. Close bumps the generation: nothing of the old connection is
//   delivered after it, and reports of the old connection are ignored.
// Made by make_shared: deferred work finds the core through a weak pointer, and the runtime
// keeps it alive while one of its reports runs, since the control may destroy its socket
// from inside any event.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/Socket.h>
#include "runtime/ChunkQueue.h"
#include "runtime/SocketIo.h"
#include "runtime/SocketLoop.h"

namespace tolvane {

class SocketCore : public std::enable_shared_from_this<SocketCore> {
public:
    SocketCore(SocketLoop& loop, SocketIo& io) : loop_(loop), io_(io) {}
    SocketCore(const SocketCore&) = delete;
    SocketCore& operator=(const SocketCore&) = delete;
    virtual ~SocketCore() = default;

    // The socket contract's calls.
    void SetEvents(SocketEvents* events) { events_ = events; }
    void RemoteHost(const std::string& host);
    void RemotePort(std::int32_t port);
    void Connect();
    void SendData(std::string_view text);
    std::span<char> SendSpace(std::size_t bytes) { return queue_.Room(bytes); }
    void GetData(std::string& text);
    void Close();
    std::int16_t State() const { return state_; }
    std::string LocalAddress() const;
    void StartTls(const TlsOptions& options);
    // The socket's owner is gone: nothing reaches it, and the connection ends.
    void Abandon();

    std::size_t QueuedBytes() const { return queue_.Bytes() + inFlight_; }
    std::uint64_t Writes() const { return writes_; }  // chunks written whole

    // What the runtime reports, each for the connection of generation `g`.
    std::uint64_t Generation() const { return generation_; }
    bool Current(std::uint64_t g) const { return g == generation_ && events_ != nullptr; }
    void Resolved(std::uint64_t g);
    void Connecting(std::uint64_t g);
    void Connected(std::uint64_t g);
    // Bytes read; ReportArrival then raises the event (a runtime that reads on restarts
    // its read between the two, so that reading goes on while the event runs).
    void Received(std::uint64_t g, std::string_view bytes);
    void ReportArrival(std::uint64_t g);
    // The peer closed; `last` is what it sent before that and was not yet reported.
    void PeerClosed(std::uint64_t g, std::string_view last = {});
    void Failed(std::uint64_t g, std::int16_t number, const std::string& text);

    // How bytes a write took count toward OnWritten: they have left (reported now), they
    // were handed to TLS and leave later (Left reports them), or they were the plain
    // stream's, written across StartTls (not counted).
    enum class Taken { Left, HandedToTls, BeforeTls };
    void Wrote(std::uint64_t g, std::size_t bytes, Taken taken);
    void WriteFailed(std::uint64_t g, std::int16_t number, const std::string& text);
    void Left(std::uint64_t g);

    bool Handshaking() const { return handshaking_; }
    // Plaintext that a read took across StartTls; it goes nowhere but into the opening.
    void Discarded(std::uint64_t g, std::string_view bytes);
    // `opening`: the first bytes TLS received; those StartTls discarded come before them.
    void Handshaken(std::uint64_t g, bool established, const std::string& problem, const std::string& opening = {});

private:
    void Deliver(std::function<void()> event);
    void ArrangeDelivery();
    void DeliverHeld();
    void UpdatePressure();
    void MaybeWrite();
    void EndWrite();
    void PostFlush();
    void ReportProgress(std::uint64_t g, bool written);

    SocketLoop& loop_;
    SocketIo& io_;
    SocketEvents* events_ = nullptr;
    std::string remoteHost_;
    std::int32_t remotePort_ = 0;
    std::int16_t state_ = sckClosed;
    std::uint64_t generation_ = 0;
    bool secured_ = false;  // StartTls was called on this connection
    bool handshaking_ = false;

    std::string received_;   // delivered by a data-arrival event, waiting for GetData
    std::string discarded_;  // the first bytes StartTls discarded, for the handshake's opening
    std::uint64_t receivedTotal_ = 0, handedTotal_ = 0, writtenTotal_ = 0;  // of the stream

    ChunkQueue queue_;                            // texts not yet handed to a write
    std::shared_ptr<ChunkQueue::Chunk> writing_;  // the chunk being written, if any
    std::size_t inFlight_ = 0;                    // what of it has not been taken yet
    bool overHighWater_ = false;
    std::size_t reportedQueued_ = 0;  // what the loop counts of this socket's queue
    bool flushPosted_ = false, flushDeferred_ = false;
    std::uint64_t sentSinceIdle_ = 0;
    std::uint64_t writes_ = 0;

    std::list<std::function<void()>> held_;  // events the host holds back, in order (none allocated while empty)
    bool deliveryArranged_ = false, arrivalHeld_ = false;
};

}  // namespace tolvane
