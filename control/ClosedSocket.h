#pragma once
// What a destroyed control holds in place of its socket while its last calls unwind: a
// socket that is closed for good. Sending fails as on any closed socket; nothing connects.
#include <tolvane/smtp/Socket.h>
#include "control/SocketFailures.h"

namespace tolvane {

class ClosedSocket final : public Socket {
public:
    void SetEvents(SocketEvents*) override {}
    void RemoteHost(const std::string&) override { FailInvalidOperation(); }
    void RemotePort(std::int32_t) override { FailInvalidOperation(); }
    void Connect() override { FailInvalidOperation(); }
    void SendData(std::string_view) override { FailBadState(); }
    void GetData(std::string& text) override { text.clear(); }
    void Close() override {}
    std::int16_t State() const override { return sckClosed; }
    void StartTls(const TlsOptions&) override { FailInvalidOperation(); }
    std::string LocalAddress() const override { return {}; }
};

}  // namespace tolvane
