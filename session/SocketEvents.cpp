// Handlers of the socket's connected, closed, error, send-progress and send-complete events.
// Data arrival is the dialogue (session/Dialogue.cpp).
#include "control/SmtpControl.h"
#include "modules/Percent.h"

namespace tolvane {
namespace {

// These handlers have no failure path of their own; a failure inside one (memory
// exhaustion) is reported as LastError rather than thrown into the socket's event loop.
template <class Body>
void ReportingFailures(SmtpEvents& events, Body&& body) {
    try {
        body();
    } catch (...) {
        const RuntimeFailure failure = CurrentFailure();
        events.LastError(failure.Number(), failure.Description());
    }
}

}  // namespace

void SmtpControl::OnConnected() {
    const Entry entry(*this);
    ReportingFailures(events_, [&] {
        events_.Status(catalogue::StatusConnected, std::string(catalogue::kConnectedTo) + serverName_);
        RaiseSocketState();
        events_.ControlState(ControlNegotiating);
        ArmReplyTimer();
        if (securityMode_ == SecurityImplicitTls) StartTls();
    });
}

// A reply cut short by the close is shown, but not taken as an answer: without its line
// end it is not known to be whole.
void SmtpControl::OnClose() {
    const Entry entry(*this);
    ReportingFailures(events_, [&] {
        if (const auto rest = replies_.TakeRest()) {
            RaiseSocketState();
            events_.DataReturn(rest->text);
        }
        RaiseSocketState();
        events_.ControlState(ControlClosing);
        events_.Status(catalogue::StatusClosing, std::string(catalogue::kClosingConnection));
        CloseHere();
    });
}

void SmtpControl::CloseHere() {
    ForgetConnection();
    events_.ControlState(ControlOffline);
    events_.Status(catalogue::StatusClosed, std::string(catalogue::kSessionClosed));
    currentPercentage_ = previousPercentage_ = 0;
    events_.PercentageSent(0);
    EmptyAttachmentList();
}

void SmtpControl::ForgetConnection() {
    StopReplyTimer();
    wstcp_->Close();
    dialogue_ = DialogueState::None;
    replies_.Clear();
}

void SmtpControl::OnError(std::int16_t number, const std::string& description) {
    const Entry entry(*this);
    ReportingFailures(events_, [&] {
        events_.LastError(static_cast<std::int32_t>(number), description);
        RaiseSocketState();
        events_.ControlState(ControlClosing);
        ForgetConnection();
        events_.ControlState(ControlOffline);
        RaiseSocketState();
        currentPercentage_ = previousPercentage_ = 0;
        events_.PercentageSent(0);
        EmptyAttachmentList();
    });
}

void SmtpControl::OnSendProgress(std::int32_t bytesSent, std::int32_t bytesRemaining) {
    const Entry entry(*this);
    ReportingFailures(events_, [&] {
        RaiseSocketState();
        if (!messageData_ || filesAttached_) return;
        const std::int64_t total = std::int64_t{bytesSent} + bytesRemaining;
        if (total <= 0) return;
        previousPercentage_ = currentPercentage_;
        currentPercentage_ = PercentOf(bytesSent, total);
        if (currentPercentage_ > previousPercentage_) events_.PercentageSent(currentPercentage_);
    });
}

void SmtpControl::OnSendComplete() {
    const Entry entry(*this);
    ReportingFailures(events_, [&] { RaiseSocketState(); });
}

}  // namespace tolvane
