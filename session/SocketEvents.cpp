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
    FromOutside([this] {
        ReportingFailures(events_, [&] {
            events_.Status(catalogue::StatusConnected, std::string(catalogue::kConnectedTo) + connection_.server.label);
            RaiseSocketState();
            events_.ControlState(ControlNegotiating);
            if (Dialogue() != DialogueState::Connecting) return;
            if (settings_.securityMode == SecurityImplicitTls) return StartTls();
            AwaitGreeting();
        });
    });
}

// The greeting answers the connection itself (or, with TLS from the first byte, the handshake).
void SmtpControl::AwaitGreeting() {
    connection_.marks.Await();
    Enter(DialogueState::Greeting);
}

// A reply cut short by the close is shown, but not taken as an answer: without its line
// end it is not known to be whole. A close before the request's outcome is known ends it as
// a failure.
void SmtpControl::OnClose() {
    FromOutside([this] {
        ReportingFailures(events_, [&] {
            if (ReplaceDeadConnection() || FailOver(std::string(catalogue::kConnectionClosed))) return;
            if (const auto rest = connection_.replies.TakeRest()) {
                RaiseSocketState();
                events_.DataReturn(rest->text);
            }
            RaiseSocketState();
            if (RequestPending()) {
                const std::string text(catalogue::kConnectionClosed);
                events_.Status(catalogue::StatusFailure, text);
                RaiseLastError(catalogue::kConnectionClosedNumber, text);
                if (!send_.transactionEnded) RaiseSendComplete(false);
            }
            events_.ControlState(ControlClosing);
            events_.Status(catalogue::StatusClosing, std::string(catalogue::kClosingConnection));
            CloseHere();
        });
    });
}

void SmtpControl::CloseHere() {
    ForgetConnection();
    events_.ControlState(ControlOffline);
    events_.Status(catalogue::StatusClosed, std::string(catalogue::kSessionClosed));
    ResetPercentage();
    EmptyAttachmentList();
}

// Closes the socket and ends the connection's session. The Outcome of its request, if
// there was one, is due (raised after the call's other events); a connection that ended
// with nothing known had been closed by the server.
void SmtpControl::ForgetConnection() {
    ForgetPrepared();
    StopReplyTimer();
    socket_->Close();
    if (idleTimer_) idleTimer_->Stop();
    if (Dialogue() != DialogueState::None && connection_.request) RaiseOutcome(OutcomeSoFar());
    connection_ = Connection();
}

void SmtpControl::OnError(std::int16_t number, const std::string& description) {
    FromOutside([this, number, description] {
        ReportingFailures(events_, [&] {
            if (ReplaceDeadConnection() || FailOver(description)) return;
            RaiseLastError(static_cast<std::int32_t>(number), description);
            RaiseSocketState();
            events_.ControlState(ControlClosing);
            ForgetConnection();
            events_.ControlState(ControlOffline);
            RaiseSocketState();
            ResetPercentage();
            EmptyAttachmentList();
        });
    });
}

void SmtpControl::OnSendProgress(std::int32_t bytesSent, std::int32_t bytesRemaining) {
    FromOutside([this, bytesSent, bytesRemaining] {
        ReportingFailures(events_, [&] {
            RaiseSocketState();
            if (!send_.messageData || EncodesParts()) return;
            const std::int64_t total = std::int64_t{bytesSent} + bytesRemaining;
            if (total <= 0) return;
            send_.transfer.previousPercentage = send_.transfer.currentPercentage;
            send_.transfer.currentPercentage = PercentOf(bytesSent, total);
            if (send_.transfer.currentPercentage > send_.transfer.previousPercentage)
                events_.PercentageSent(send_.transfer.currentPercentage);
        });
    });
}

void SmtpControl::OnSendComplete() {
    FromOutside([this] { ReportingFailures(events_, [&] { RaiseSocketState(); }); });
}

}  // namespace tolvane
