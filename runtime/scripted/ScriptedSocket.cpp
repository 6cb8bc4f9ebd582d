#include "runtime/scripted/ScriptedSocket.h"

#include <tolvane/smtp/Constants.h>
#include "runtime/EventLog.h"
#include "control/SocketFailures.h"

namespace tolvane {

void ScriptedSocket::Record(const std::string& line) {
    if (transcript_) transcript_->push_back(line);
}

void ScriptedSocket::SpoilRoom() { room_.assign(room_.size(), '\x7f'); }

void ScriptedSocket::MaybeFail() {
    SpoilRoom();
    if (!failure_) return;
    const RuntimeFailure failure = *failure_;
    failure_.reset();
    throw failure;
}

void ScriptedSocket::RemoteHost(const std::string& host) {
    MaybeFail();
    if (state_ != sckClosed) FailInvalidOperation();
    host_ = host;
}

void ScriptedSocket::RemotePort(std::int32_t port) {
    MaybeFail();
    if (state_ != sckClosed) FailInvalidOperation();
    port_ = port;
}

void ScriptedSocket::Connect() {
    MaybeFail();
    if (state_ != sckClosed) FailInvalidOperation();
    ++connects_;
    state_ = sckConnecting;
    incoming_.clear();  // bytes of an earlier connection never reach a new one
    ResetCounts();
    Record("Connect " + host_ + ":" + std::to_string(port_));
}

void ScriptedSocket::SendData(std::string_view text) {
    std::string sent(text);  // before the room it may lie in is spoiled
    MaybeFail();
    if (state_ != sckConnected || (failSendsFrom_ != 0 && sends_.size() + 1 >= failSendsFrom_)) FailBadState();
    queued_ += sent.size();
    Record("Send " + QuoteText(sent));
    sends_.push_back(std::move(sent));
}

std::span<char> ScriptedSocket::SendSpace(std::size_t bytes) {
    room_.assign(bytes, '\x7f');
    return room_;
}

std::size_t ScriptedSocket::CompleteWrites(std::size_t bytes) {
    const std::uint64_t done = std::min<std::uint64_t>(bytes, queued_ - written_);
    if (done == 0) return 0;
    written_ += done;
    if (events_) events_->OnWritten(written_, received_);
    return static_cast<std::size_t>(done);
}

void ScriptedSocket::Settle() {
    SpoilRoom();
    if (!manualWrites_) CompleteWrites(PendingWrites());
}

void ScriptedSocket::GetData(std::string& text) {
    MaybeFail();
    text = std::move(incoming_);
    incoming_.clear();
}

void ScriptedSocket::Close() {
    MaybeFail();
    state_ = sckClosed;
    incoming_.clear();
    ResetCounts();
    Record("Close");
}

void ScriptedSocket::StartTls(const TlsOptions& options) {
    MaybeFail();
    std::string line = "StartTls " + options.hostName;
    if (!options.caPath.empty()) line += " ca " + options.caPath;
    if (!options.verify) line += " unverified";
    incoming_.clear();
    ResetCounts();
    Record(line);
}

void ScriptedSocket::DeliverTlsHandshake(bool established, const std::string& problem, const std::string& opening) {
    Settle();
    if (events_) events_->OnTlsHandshake(established, problem, opening);
}

void ScriptedSocket::DeliverConnected() {
    Settle();
    state_ = sckConnected;
    if (events_) events_->OnConnected();
}

void ScriptedSocket::DeliverData(const std::string& text) {
    Settle();
    incoming_ += text;
    received_ += text.size();
    if (events_) events_->OnDataArrival(static_cast<std::int32_t>(incoming_.size()));
}

void ScriptedSocket::DeliverClose() {
    Settle();
    state_ = sckClosing;
    if (events_) events_->OnClose();
}

void ScriptedSocket::DeliverError(std::int16_t number, const std::string& description) {
    Settle();
    state_ = sckError;
    if (events_) events_->OnError(number, description);
}

void ScriptedSocket::DeliverProgress(std::int32_t sent, std::int32_t remaining) {
    Settle();
    if (events_) events_->OnSendProgress(sent, remaining);
}

void ScriptedSocket::DeliverSendComplete() {
    Settle();
    if (events_) events_->OnSendComplete();
}

}  // namespace tolvane
