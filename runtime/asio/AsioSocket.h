#pragma once
// The socket contract over asio::ip::tcp, through the socket core it shares with the Qt
// runtime (runtime/SocketCore.h).
// - Connect resolves and connects asynchronously (states 4, 5, 6, then 7 or an error event).
// - One read is always outstanding. Each completed read raises one data-arrival event with
//   its bytes as they came (the session finds where replies end); they wait until GetData
//   takes them. A peer's close is reported after its last data (state 8 until Close).
// - SendData appends to a queue of chunks of at most kBatchBytes and returns; a write
//   starts once a chunk is full, or when the loop is back at the top level, and writes one
//   chunk, so a progress event comes at least every kBatchBytes. Send complete follows
//   when the queue is empty. SendSpace lends the free end of the last chunk (a text that
//   would straddle two gets a buffer of its own), so a text written there is not copied.
// - Above kHighWaterBytes queued, the host's yields wait for writes (see AsioHost).
// - Events reach the control when the host allows (see AsioHost), in the order they came.
// - After Close no event of the old connection is delivered.
#include <asio/ip/tcp.hpp>
#include <memory>

#include <tolvane/smtp/AsioHost.h>
#include <tolvane/smtp/Export.h>
#include <tolvane/smtp/Socket.h>

namespace tolvane {

class AsioSocketCore;

class TOLVANE_SMTP_API AsioSocket : public Socket {
public:
    explicit AsioSocket(AsioHost& host);
    ~AsioSocket() override;
    AsioSocket(const AsioSocket&) = delete;
    AsioSocket& operator=(const AsioSocket&) = delete;

    void SetEvents(SocketEvents* events) override;
    void RemoteHost(const std::string& host) override;
    void RemotePort(std::int32_t port) override;
    void Connect() override;
    void SendData(std::string_view text) override;
    std::span<char> SendSpace(std::size_t bytes) override;
    void GetData(std::string& text) override;
    void Close() override;
    std::int16_t State() const override;
    std::string LocalAddress() const override;
    void StartTls(const TlsOptions& options) override;

    std::size_t QueuedBytes() const;
    std::uint64_t Writes() const;  // completed write operations, for tests and benchmarks

    static constexpr std::size_t kBatchBytes = 64 * 1024;
    static constexpr std::size_t kHighWaterBytes = 1024 * 1024;

private:
    std::shared_ptr<AsioSocketCore> core_;  // outside the exported class: its details stay hidden
};

}  // namespace tolvane
