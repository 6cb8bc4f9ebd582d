#include "runtime/scripted/ScriptedSocket.h"

#include <tolvane/smtp/Constants.h>
#include "runtime/EventLog.h"
#include "runtime/SocketFailures.h"

namespace tolvane {

void ScriptedSocket::Record(const std::string& line) {
    if (transcript_) transcript_->push_back(line);
}

void ScriptedSocket::MaybeFail() {
    if (!failure_) return;
    const RuntimeFailure failure = *failure_;
    failure_.reset();
    throw failure;
}

void ScriptedSocket::RemoteHost(const std::string& host) {
    MaybeFail();
    host_ = host;
}

void ScriptedSocket::RemotePort(std::int32_t port) {
    MaybeFail();
    port_ = port;
}

void ScriptedSocket::Connect() {
    MaybeFail();
    ++connects_;
    state_ = sckConnecting;
    incoming_.clear();  // bytes of an earlier connection never reach a new one
    Record("Connect " + host_ + ":" + std::to_string(port_));
}

void ScriptedSocket::SendData(std::string_view text) {
    MaybeFail();
    if (state_ != sckConnected || (failSendsFrom_ != 0 && sends_.size() + 1 >= failSendsFrom_))
        FailBadState();
    sends_.emplace_back(text);
    Record("Send " + QuoteText(text));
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
    Record("Close");
}

void ScriptedSocket::StartTls(const TlsOptions& options) {
    MaybeFail();
    std::string line = "StartTls " + options.hostName;
    if (!options.caPath.empty()) line += " ca " + options.caPath;
    if (!options.verify) line += " unverified";
    Record(line);
}

void ScriptedSocket::DeliverTlsHandshake(bool established, const std::string& problem) {
    if (events_) events_->OnTlsHandshake(established, problem);
}

void ScriptedSocket::DeliverConnected() {
    state_ = sckConnected;
    if (events_) events_->OnConnected();
}

void ScriptedSocket::DeliverData(const std::string& text) {
    incoming_ += text;
    if (events_) events_->OnDataArrival(static_cast<std::int32_t>(incoming_.size()));
}

void ScriptedSocket::DeliverClose() {
    state_ = sckClosing;
    if (events_) events_->OnClose();
}

void ScriptedSocket::DeliverError(std::int16_t number, const std::string& description) {
    state_ = sckError;
    if (events_) events_->OnError(number, description);
}

void ScriptedSocket::DeliverProgress(std::int32_t sent, std::int32_t remaining) {
    if (events_) events_->OnSendProgress(sent, remaining);
}

void ScriptedSocket::DeliverSendComplete() {
    if (events_) events_->OnSendComplete();
}

}  // namespace tolvane
