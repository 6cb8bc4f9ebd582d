#pragma once
// The socket contract over QTcpSocket (names resolved with QHostInfo), for Qt hosts,
// through the socket core it shares with the Asio runtime (runtime/SocketCore.h), so that
// states, error numbers, progress and close reports are those of the Asio socket: states
// 4 resolving, 5 resolved, 6 connecting, 7 connected, 8 closing (peer closed), 9 error;
// each arrival hands over the bytes as they came; SendData queues and returns, the socket
// is given chunks of at most kBatchBytes one at a time (inside the control's yields only
// full ones), with a progress event per written chunk and send complete when the queue is
// empty; SendSpace lends the free end of the last chunk; above kHighWaterBytes queued the
// host's yields wait for writes; after Close no event of the old connection is delivered.
#include <cstdint>
#include <memory>
#include <string>

#include <tolvane/smtp/Export.h>
#include <tolvane/smtp/QtHost.h>
#include <tolvane/smtp/Socket.h>

namespace tolvane {

class TOLVANE_SMTP_API QtSocket : public Socket {
public:
    explicit QtSocket(QtHost& host);
    ~QtSocket() override;
    QtSocket(const QtSocket&) = delete;
    QtSocket& operator=(const QtSocket&) = delete;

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

    static constexpr std::size_t kBatchBytes = 64 * 1024;
    static constexpr std::size_t kHighWaterBytes = 1024 * 1024;

private:
    class Core;
    std::shared_ptr<Core> core_;  // outside the exported class: its details stay hidden
};

}  // namespace tolvane
