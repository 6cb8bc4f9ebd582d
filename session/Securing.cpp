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

void SmtpControl::SendEhlo() {
    events_.ControlState(ControlNegotiating);
    const std::string line = std::string(kEhlo) + HeloName();
    events_.Status(StatusEhlo, line);
    SendCommand(DialogueState::Ehlo, line);
}

void SmtpControl::AnswerEhlo(const std::string& reply) {
    connection_.capabilities = reply;
    if (settings_.securityMode == SecurityStartTls && !connection_.secured) {
        if (!OffersExtension(reply, kStartTls)) {
            const std::string text(kTlsNotOffered);
            return EndTransaction(kTlsNotOfferedNumber, text, text, Ending::Quit);
        }
        events_.ControlState(ControlNegotiating);
        events_.Status(StatusStartTls, std::string(kStartTls));
        return SendCommand(DialogueState::StartTls, std::string(kStartTls));
    }
    if (!IsBlank(settings_.userName)) return Authenticate();
    SendMailFrom();
}

// 220 to STARTTLS begins the handshake; anything else means the server will not secure this
// connection, and a required STARTTLS fails the transaction.
void SmtpControl::AnswerStartTls(const std::string& reply, std::int16_t code) {
    if (code == 220) return StartTls();
    const std::string text(kTlsNotOffered);
    if (code >= 401) Settle(OutcomeRefused, code, reply);
    EndTransaction(kTlsNotOfferedNumber, text, code >= 401 ? reply : text, Ending::Quit);
}

void SmtpControl::StartTls() {
    TlsOptions options = settings_.tls;
    options.hostName = settings_.ServerHost();
    // Whatever came after the server's 220 came in plaintext: it is discarded unseen, and
    // the TLS stream counts its bytes afresh.
    connection_.replies.Clear();
    connection_.sent = SentMark();
    Enter(DialogueState::Handshake);
    wstcp_->StartTls(options);
}

void SmtpControl::OnTlsHandshake(bool established, const std::string& problem) {
    const Entry entry(*this);
    try {
        if (Dialogue() != DialogueState::Handshake) return;  // no handshake of this connection
        RaiseSocketState();
        if (!established) {
            const std::string text(kTlsFailed);
            return EndTransaction(kTlsFailedNumber, text, text + ": " + problem, Ending::Close);
        }
        connection_.secured = true;
        events_.Status(StatusSecured, std::string(kSecured));
        AfterSecuring();
    } catch (...) {
        ReportReplyFailure(CurrentFailure());
    }
}

// TLS from the first byte waits for the greeting now; after STARTTLS the server has
// forgotten the first EHLO, so it is sent again.
void SmtpControl::AfterSecuring() {
    if (settings_.securityMode == SecurityImplicitTls) return Enter(DialogueState::Greeting);
    SendEhlo();
}

// Credentials go only over TLS (unless the host allowed otherwise), with the first
// mechanism of PLAIN and LOGIN that the server offers.
void SmtpControl::Authenticate() {
    if (!connection_.secured && !settings_.authWithoutTls) {
        const std::string text(kAuthNeedsTls);
        return EndTransaction(kAuthNeedsTlsNumber, text, text, Ending::Quit);
    }
    const auto mechanisms = AuthMechanisms(connection_.capabilities);
    const auto offers = [&](const char* name) {
        return std::find(mechanisms.begin(), mechanisms.end(), name) != mechanisms.end();
    };
    if (offers("PLAIN")) {
        events_.ControlState(ControlNegotiating);
        events_.Status(StatusAuth, "AUTH PLAIN");
        return SendCommand(DialogueState::AuthPlain, "AUTH PLAIN " + Base64Text(std::string(1, '\0') + settings_.userName +
                                                                                '\0' + settings_.password));
    }
    if (offers("LOGIN")) {
        events_.ControlState(ControlNegotiating);
        events_.Status(StatusAuth, "AUTH LOGIN");
        return SendCommand(DialogueState::AuthLogin, "AUTH LOGIN");
    }
    const std::string text(kAuthNotOffered);
    EndTransaction(kAuthNotOfferedNumber, text, text, Ending::Quit);
}

// LOGIN's answers to the server's two questions (334): the user name, then the password.
void SmtpControl::SendLogin(DialogueState awaiting, const std::string& what, const std::string& value) {
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusAuth, "AUTH LOGIN " + what);
    SendCommand(awaiting, Base64Text(value));
}

}  // namespace tolvane
