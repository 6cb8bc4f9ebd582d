#pragma once
// A socket for unit tests: records every call in order (sends byte-exact), lets the test set
// its state, make the next call fail, and deliver events. Like a real socket it refuses to
// send unless connected and to connect unless closed. Writes complete as on a real network, after SendData has returned:
// by default all that is queued completes just before the next event is delivered; with
// manual writes only when the test calls CompleteWrites, in pieces of its choosing.
// The room SendSpace lends is written over by every later call, so a sender that keeps it
// past the next call sends bytes no test expects.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/RuntimeFailure.h>
#include <tolvane/smtp/Socket.h>

namespace tolvane {

class ScriptedSocket : public Socket {
public:
    // When given, every call is also appended to `transcript` as a line ("Send \"...\"").
    explicit ScriptedSocket(std::vector<std::string>* transcript = nullptr) : transcript_(transcript) {}

    void SetEvents(SocketEvents* events) override { events_ = events; }
    void RemoteHost(const std::string& host) override;
    void RemotePort(std::int32_t port) override;
    void Connect() override;
    void SendData(std::string_view text) override;
    std::span<char> SendSpace(std::size_t bytes) override;
    void GetData(std::string& text) override;
    void Close() override;
    std::int16_t State() const override { return state_; }
    std::string LocalAddress() const override { return state_ == sckConnected ? localAddress_ : std::string(); }
    void StartTls(const TlsOptions& options) override;

    // Test controls.
    void SetState(std::int16_t state) { state_ = state; }
    void SetLocalAddress(std::string address) { localAddress_ = std::move(address); }
    void FailNextCall(std::int32_t number, std::string description) {
        failure_.emplace(number, std::move(description));
    }
    // Fails every SendData from the n-th one on (1-based), as a connection gone away would.
    void FailSendsFrom(std::size_t n) { failSendsFrom_ = n; }
    void DeliverConnected();
    void DeliverData(const std::string& text);
    void DeliverClose();
    void DeliverError(std::int16_t number, const std::string& description);
    void DeliverProgress(std::int32_t sent, std::int32_t remaining);
    void DeliverSendComplete();
    void DeliverTlsHandshake(bool established, const std::string& problem = {}, const std::string& opening = {});
    void ManualWrites(bool on) { manualWrites_ = on; }
    // Completes up to `bytes` of the queued bytes (OnWritten); returns how many it completed.
    std::size_t CompleteWrites(std::size_t bytes);
    std::size_t PendingWrites() const { return static_cast<std::size_t>(queued_ - written_); }
    std::uint64_t QueuedBytes() const { return queued_; }  // of the stream
    std::uint64_t WrittenBytes() const { return written_; }

    const std::vector<std::string>& Sends() const { return sends_; }
    int Connects() const { return connects_; }
    const std::string& Unread() const { return incoming_; }

private:
    void Record(const std::string& line);
    void MaybeFail();  // spoils the lent room first
    void SpoilRoom();
    void Settle();
    void ResetCounts() { queued_ = written_ = received_ = 0; }

    std::vector<std::string>* transcript_;
    SocketEvents* events_ = nullptr;
    std::int16_t state_ = 0;
    std::optional<RuntimeFailure> failure_;
    std::size_t failSendsFrom_ = 0;
    std::vector<std::string> sends_;
    std::string room_;  // what SendSpace lends
    std::string incoming_, host_;
    std::string localAddress_ = "127.0.0.1";
    std::int32_t port_ = 0;
    int connects_ = 0;
    bool manualWrites_ = false;
    std::uint64_t queued_ = 0, written_ = 0, received_ = 0;  // of the stream
};

}  // namespace tolvane
