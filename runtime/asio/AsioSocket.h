#pragma once
// The socket contract over asio::ip::tcp.
// - Connect resolves and connects asynchronously (states 4, 5, 6, then 7 or an error event).
// - One read is always outstanding. Each completed read raises one data-arrival event with
//   its bytes as they came (the session finds where replies end); they wait until GetData
//   takes them. A peer's close is reported after its last data (state 8 until Close).
// - SendData appends to a queue and returns; queued texts go out in large writes (a write
//   starts once 64 KiB are queued, or when the loop is back at the top level), with a
//   progress event per completed write and send complete when the queue is empty.
// - After Close no event of the old connection is delivered.
#include <asio/ip/tcp.hpp>
#include <memory>

#include "runtime/asio/AsioHost.h"
#include "session/Socket.h"

namespace tolvane {

class AsioSocket : public Socket {
public:
    explicit AsioSocket(AsioHost& host);
    ~AsioSocket() override;
    AsioSocket(const AsioSocket&) = delete;
    AsioSocket& operator=(const AsioSocket&) = delete;

    void SetEvents(SocketEvents* events) override;
    void RemoteHost(const std::string& host) override;
    void RemotePort(std::int32_t port) override;
    void Connect() override;
    void SendData(const std::string& text) override;
    void GetData(std::string& text) override;
    void Close() override;
    std::int16_t State() const override;
    std::string LocalAddress() const override;

    // True while more than the high-water mark waits to be written on a live connection.
    bool OverHighWater() const;
    std::size_t QueuedBytes() const;
    // Called by the host when its outermost yield returns.
    void ResumeDeferredFlush();
    std::uint64_t Writes() const;  // completed write operations, for tests and benchmarks

    static constexpr std::size_t kBatchBytes = 64 * 1024;
    static constexpr std::size_t kHighWaterBytes = 4 * 1024 * 1024;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace tolvane
