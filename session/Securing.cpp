// The securing and authentication steps, taken only when a security mode or a user name is
// set: EHLO and its capabilities, STARTTLS and the TLS handshake (or TLS from the first byte),
// EHLO again, AUTH PLAIN or LOGIN; then MAIL FROM as in the plain dialogue. The password is
// sent only inside the AUTH commands and never shown in an event.
#include <tolvane/smtp/Catalogue.h>

#include <algorithm>

#include "attach/Base64.h"
#include "control/SmtpControl.h"
#include "modules/Text.h"
#include "session/Capabilities.h"

namespace tolvane {

using namespace catalogue;

bool SmtpControl::Extended() const { return securityMode_ != SecurityNone || !IsBlank(userName_); }

void SmtpControl::SendEhlo() {
    events_.ControlState(ControlNegotiating);
    const std::string line = std::string(kEhlo) + HeloName();
    events_.Status(StatusEhlo, line);
    SendCommand(DialogueState::Ehlo, line);
}

void SmtpControl::AnswerEhlo(const std::string& reply) {
    if (securityMode_ == SecurityStartTls && !secured_) {
        if (!OffersExtension(reply, kStartTls)) {
            const std::string text(kTlsNotOffered);
            return EndTransaction(kTlsNotOfferedNumber, text, text, Ending::Quit);
        }
        events_.ControlState(ControlNegotiating);
        events_.Status(StatusStartTls, std::string(kStartTls));
        return SendCommand(DialogueState::StartTls, std::string(kStartTls));
    }
    if (!IsBlank(userName_)) return Authenticate(reply);
    SendMailFrom();
}

// 220 to STARTTLS begins the handshake; anything else means the server will not secure this
// connection, and a required STARTTLS fails the transaction.
void SmtpControl::AnswerStartTls(const std::string& reply, std::int16_t code) {
    if (code == 220) return StartTls();
    const std::string text(kTlsNotOffered);
    EndTransaction(kTlsNotOfferedNumber, text, code >= 401 ? reply : text, Ending::Quit);
}

void SmtpControl::StartTls() {
    TlsOptions options = tls_;
    options.hostName = Trim(serverName_);
    // Whatever came after the server's 220 came in plaintext: it is discarded unseen, and
    // the TLS stream counts its bytes afresh.
    replies_.Clear();
    sent_ = SentMark();
    Await(DialogueState::Handshake);
    wstcp_->StartTls(options);
}

void SmtpControl::OnTlsHandshake(bool established, const std::string& problem) {
    const Entry entry(*this);
    try {
        if (dialogue_ != DialogueState::Handshake) return;  // no handshake of this connection
        RaiseSocketState();
        if (!established) {
            const std::string text(kTlsFailed);
            return EndTransaction(kTlsFailedNumber, text, text + ": " + problem, Ending::Close);
        }
        secured_ = true;
        events_.Status(StatusSecured, std::string(kSecured));
        AfterSecuring();
    } catch (...) {
        ReportReplyFailure(CurrentFailure());
    }
}

// TLS from the first byte waits for the greeting now; after STARTTLS the server has
// forgotten the first EHLO, so it is sent again.
void SmtpControl::AfterSecuring() {
    if (securityMode_ == SecurityImplicitTls) return Await(DialogueState::Greeting);
    SendEhlo();
}

void SmtpControl::Authenticate(const std::string& capabilities) {
    if (!secured_ && !authWithoutTls_) {
        const std::string text(kAuthNeedsTls);
        return EndTransaction(kAuthNeedsTlsNumber, text, text, Ending::Quit);
    }
    const auto mechanisms = AuthMechanisms(capabilities);
    const auto offers = [&](const char* name) {
        return std::find(mechanisms.begin(), mechanisms.end(), name) != mechanisms.end();
    };
    if (offers("PLAIN")) {
        events_.ControlState(ControlNegotiating);
        events_.Status(StatusAuth, "AUTH PLAIN");
        return SendCommand(DialogueState::AuthPlain,
                           "AUTH PLAIN " + Base64Text(std::string(1, '\0') + userName_ + '\0' + password_));
    }
    if (offers("LOGIN")) {
        events_.ControlState(ControlNegotiating);
        events_.Status(StatusAuth, "AUTH LOGIN");
        return SendCommand(DialogueState::AuthLogin, "AUTH LOGIN");
    }
    const std::string text(kAuthNotOffered);
    EndTransaction(kAuthNotOfferedNumber, text, text, Ending::Quit);
}

// 235 accepts the credentials; 334 asks LOGIN's next question. Refusals (535, 538) are
// failure replies.
void SmtpControl::AnswerAuth(std::int16_t code) {
    const bool done = dialogue_ == DialogueState::AuthPlain || dialogue_ == DialogueState::AuthPassword;
    if (code == 235 && done) return SendMailFrom();
    if (code != 334) return;
    if (dialogue_ == DialogueState::AuthLogin) {
        events_.ControlState(ControlNegotiating);
        events_.Status(StatusAuth, "AUTH LOGIN user name");
        return SendCommand(DialogueState::AuthUser, Base64Text(userName_));
    }
    if (dialogue_ == DialogueState::AuthUser) {
        events_.ControlState(ControlNegotiating);
        events_.Status(StatusAuth, "AUTH LOGIN password");
        return SendCommand(DialogueState::AuthPassword, Base64Text(password_));
    }
}

}  // namespace tolvane
