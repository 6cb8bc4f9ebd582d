// KeepConnection: a connection kept open between messages. After a transaction ends (the
// message accepted, or refused while the server still talks) the control sends no QUIT: it
// raises ControlState(ControlIdle), PercentageSent(0) and the request's Outcome, and waits
// (Idle). A request with the same purpose (the server the connection was made to, with its
// port, among the request's servers; security, certificate settings, credentials) takes the
// connection up again: RSET first when the last transaction failed, then MAIL FROM, with the
// events of a fresh send minus the connect, greeting, EHLO, TLS and AUTH steps. A kept
// connection that the server closed meanwhile is noticed when it closes or resets before
// answering anything, and replaced once by a new connection, to the request's first server.
// After the idle time, or on CloseConnection, the control sends QUIT; a request with another
// purpose closes it at once. An idle connection that ends raises the closing events but no
// Outcome: no request is on it.
#include <algorithm>

#include <tolvane/smtp/Catalogue.h>

#include "control/SmtpControl.h"

namespace tolvane {

// A prepared request's batch has gone: the connection stays for it, CloseConnection or not.
bool SmtpControl::Keeps() const { return settings_.keepConnection > 0 && (!connection_.closeAtEnd || prepared_); }

// The end of a transaction that leaves the server talking: QUIT, or kept.
void SmtpControl::FinishTransaction() {
    if (Keeps()) return KeepIdle();
    SendCommand(DialogueState::Quit, std::string(catalogue::kQuit));
}

// A transaction that did not end with the message accepted leaves RSET for the next one.
void SmtpControl::KeepIdle() {
    const RequestOutcome outcome = OutcomeSoFar();
    connection_.request = false;
    connection_.needsReset = outcome.kind != OutcomeAccepted;
    Enter(DialogueState::Idle);
    events_.ControlState(ControlIdle);
    ResetPercentage();
    EmptyAttachmentList();
    RaiseOutcome(outcome);
    if (idleTimer_)
        idleTimer_->Start(std::chrono::seconds(settings_.keepConnection), [this] {
            FromOutside([this] {
                if (Dialogue() == DialogueState::Idle) QuitIdle();
            });
        });
}

// A validated request: on the kept connection when it serves the same purpose (true), else
// that connection goes and the caller connects afresh (false).
bool SmtpControl::TakeUpKeptConnection() {
    if (Dialogue() != DialogueState::Idle) return false;
    if (idleTimer_) idleTimer_->Stop();
    if (!ServesConnection()) {
        ForgetConnection();
        return false;
    }
    connection_.request = true;
    connection_.reused = true;
    send_.transactionEnded = false;
    if (!connection_.needsReset) {
        SendMailFrom();
        return true;
    }
    events_.ControlState(ControlNegotiating);
    SendCommand(DialogueState::Reset, std::string(catalogue::kReset));
    return true;
}

// The request's servers include the one this connection was made to, for the same purpose.
bool SmtpControl::ServesConnection() const {
    const auto sameServer = [&](const ServerEntry& server) {
        return settings_.ConnectionPurpose(server) == connection_.purpose;
    };
    return std::any_of(send_.servers.begin(), send_.servers.end(), sameServer) && WinsockState() == sckConnected;
}

void SmtpControl::QuitIdle() {
    if (idleTimer_) idleTimer_->Stop();
    events_.ControlState(ControlClosing);
    SendCommand(DialogueState::Quit, std::string(catalogue::kQuit));
}

void SmtpControl::CloseConnection() {
    FromOutside([this] {
        try {
            if (Dialogue() == DialogueState::Idle) return QuitIdle();
            if (Dialogue() != DialogueState::None) connection_.closeAtEnd = true;
        } catch (...) {
            RaiseLastError(CurrentFailure());
        }
    });
}

// The kept connection ended (or the server said 421) before answering the request that took
// it up: the server had closed it meanwhile. The request goes on over a new connection, once.
bool SmtpControl::ReplaceDeadConnection() {
    if (!connection_.reused) return false;
    ConnectAgain();
    return true;
}

// Connects to the server the request is at.
void SmtpControl::Connect() {
    const ServerEntry& server = send_.servers.at(send_.server);
    socket_->RemotePort(server.port);
    socket_->RemoteHost(server.host);
    socket_->Connect();
    connection_ = Connection();
    connection_.server = server;
    connection_.purpose = settings_.ConnectionPurpose(server);
    Enter(DialogueState::Connecting);
    events_.ControlState(ControlConnecting);
}

// This connection goes; the request goes on over a new one.
void SmtpControl::ConnectAgain() {
    StopReplyTimer();
    socket_->Close();
    Connect();
    events_.Status(catalogue::StatusConnecting,
                   std::string(catalogue::kAttemptingToConnect) + connection_.server.label);
}

}  // namespace tolvane
