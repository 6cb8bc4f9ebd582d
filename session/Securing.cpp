// The securing and authentication steps, taken only when a security mode or a user name is
// set: EHLO and its capabilities, STARTTLS and the TLS handshake (or TLS from the first byte),
// EHLO again, AUTH (OAUTHBEARER or XOAUTH2 with an access token, else PLAIN or LOGIN); then
// MAIL FROM as in the plain dialogue. The password and the token are sent only inside the
// AUTH commands and never shown in an event.
#include <tolvane/smtp/Catalogue.h>

#include <algorithm>

#include "codec/Base64.h"
#include "control/SmtpControl.h"
#include "modules/Text.h"
#include "session/Capabilities.h"

namespace tolvane {

using namespace catalogue;

namespace {

// RFC 5801's escaping of the authorization identity in the GS2 header.
std::string Gs2Name(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (c == ',')
            out += "=2C";
        else if (c == '=')
            out += "=3D";
        else
            out += c;
    }
    return out;
}

// The "status" member of the JSON error a provider sends for a refused token (its value, a
// string or a number), or "" when there is none.
std::string JsonStatus(const std::string& json) {
    const auto key = json.find("\"status\"");
    if (key == std::string::npos) return {};
    auto at = json.find_first_not_of(" \t\r\n", key + 8);
    if (at == std::string::npos || json[at] != ':') return {};
    at = json.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos) return {};
    if (json[at] == '"') {
        const auto end = json.find('"', at + 1);
        return end == std::string::npos ? std::string() : json.substr(at + 1, end - at - 1);
    }
    const auto end = json.find_first_of(",} \t\r\n", at);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

void SmtpControl::SendEhlo() {
    events_.ControlState(ControlNegotiating);
    const std::string line = std::string(kEhlo) + HeloName();
    events_.Status(StatusEhlo, line);
    SendCommand(DialogueState::Ehlo, line);
}

void SmtpControl::AnswerEhlo(const Reply& reply) {
    connection_.capabilities = reply.text;
    if (settings_.securityMode == SecurityStartTls && !connection_.secured) {
        if (!OffersExtension(reply.text, kStartTls)) {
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

// A server that does not know EHLO (500, 502) gets HELO when nothing needs the extensions.
void SmtpControl::RefuseEhlo(const Reply& reply) {
    if ((reply.code == 500 || reply.code == 502) && !settings_.Secured()) return SendHelo();
    Refuse(reply);
}

// 220 to STARTTLS begins the handshake; anything else means the server will not secure this
// connection, and a required STARTTLS fails the transaction.
void SmtpControl::AnswerStartTls(const Reply&) { StartTls(); }

void SmtpControl::RefuseStartTls(const Reply& reply) {
    const std::string text(kTlsNotOffered);
    const bool refused = *reply.code >= 400;
    if (refused) Settle(OutcomeRefused, *reply.code, reply.text);
    EndTransaction(kTlsNotOfferedNumber, text, refused ? reply.text : text, Ending::Quit);
}

void SmtpControl::StartTls() {
    TlsOptions options = settings_.tls;
    options.hostName = connection_.server.host;
    // Whatever came after the server's 220 came in plaintext: it is discarded unseen, and
    // the TLS stream counts its bytes afresh.
    connection_.replies.Clear();
    connection_.marks = SentMarks();
    Enter(DialogueState::Handshake);
    socket_->StartTls(options);
}

void SmtpControl::OnTlsHandshake(bool established, const std::string& problem, const std::string& opening) {
    FromOutside([this, established, problem, opening] {
        try {
            if (Dialogue() == DialogueState::Probe) return AnswerProbe(established, opening);
            if (Dialogue() != DialogueState::Handshake) return;  // no handshake of this connection
            RaiseSocketState();
            if (!established) {
                const std::string text(kTlsFailed);
                return EndTransaction(kTlsFailedNumber, text, HandshakeFailure(problem, opening), Ending::Close);
            }
            connection_.secured = true;
            events_.Status(StatusSecured, std::string(kSecured));
            AfterSecuring();
        } catch (...) {
            ReportReplyFailure(CurrentFailure());
        }
    });
}

// TLS from the first byte waits for the greeting now; after STARTTLS the server has
// forgotten the first EHLO, so it is sent again.
void SmtpControl::AfterSecuring() {
    if (settings_.securityMode == SecurityImplicitTls) return AwaitGreeting();
    SendEhlo();
}

// Credentials go only over TLS (unless the host allowed otherwise): an access token with
// OAUTHBEARER or XOAUTH2, else the password with PLAIN or LOGIN, the first the server offers.
void SmtpControl::Authenticate() {
    if (!connection_.secured && !settings_.authWithoutTls) {
        const std::string text(kAuthNeedsTls);
        return EndTransaction(kAuthNeedsTlsNumber, text, text, Ending::Quit);
    }
    const auto mechanisms = AuthMechanisms(connection_.capabilities);
    const auto offers = [&](const char* name) {
        return std::find(mechanisms.begin(), mechanisms.end(), name) != mechanisms.end();
    };
    if (!settings_.accessToken.empty()) {
        const std::string_view token = settings_.accessToken.Text();
        if (offers("OAUTHBEARER")) {
            const std::string authority = "n,a=" + Gs2Name(settings_.userName) +
                                          ",\x01host=" + connection_.server.host +
                                          "\x01port=" + std::to_string(connection_.server.port) + "\x01";
            return SendToken("OAUTHBEARER", WipedText{authority, "auth=Bearer ", token, "\x01\x01"});
        }
        if (offers("XOAUTH2"))
            return SendToken("XOAUTH2", WipedText{"user=", settings_.userName,
                                                  "\x01"
                                                  "auth=Bearer ",
                                                  token, "\x01\x01"});
    }
    // A token given without a password has no PLAIN or LOGIN to fall back on.
    const bool withPassword = !settings_.password.empty() || settings_.accessToken.empty();
    if (withPassword && offers("PLAIN")) {
        const WipedText credentials{std::string_view("\0", 1), settings_.userName, std::string_view("\0", 1),
                                    settings_.password.Text()};
        return SendAuth(DialogueState::AuthPlain, "AUTH PLAIN", "AUTH PLAIN ", credentials.Text());
    }
    if (withPassword && offers("LOGIN")) return SendAuth(DialogueState::AuthLogin, "AUTH LOGIN", "AUTH LOGIN", {});
    const std::string text(kAuthNotOffered);
    EndTransaction(kAuthNotOfferedNumber, text, text, Ending::Quit);
}

void SmtpControl::SendToken(const std::string& mechanism, const WipedText& response) {
    connection_.tokenMechanism = mechanism;
    SendAuth(DialogueState::AuthToken, "AUTH " + mechanism, "AUTH " + mechanism + " ", response.Text());
}

// A 334 to the token carries the provider's error as base64 JSON; the mechanism needs an
// answer before the server sends its failure reply: an empty line (XOAUTH2) or %x01
// (OAUTHBEARER, RFC 7628).
void SmtpControl::AnswerTokenError(const std::string& reply) {
    std::string challenge = reply.size() > 4 ? reply.substr(4) : std::string();
    connection_.tokenStatus = JsonStatus(Base64Bytes(challenge));
    SendAuth(DialogueState::AuthTokenError, "AUTH " + connection_.tokenMechanism + " error answered", {},
             connection_.tokenMechanism == "OAUTHBEARER" ? "\x01" : "");
}

// 235: signed in; 334: the provider's error, which needs an answer first.
void SmtpControl::AnswerToken(const Reply& reply) {
    if (reply.code == 235) return SendMailFrom();
    AnswerTokenError(reply.text);
}

// LOGIN's answers to the server's two questions (334): the user name, then the password.
void SmtpControl::AnswerLoginUser(const Reply&) {
    SendAuth(DialogueState::AuthUser, "AUTH LOGIN user name", {}, settings_.userName);
}

void SmtpControl::AnswerLoginPassword(const Reply&) {
    SendAuth(DialogueState::AuthPassword, "AUTH LOGIN password", {}, settings_.password.Text());
}

// Each command of the AUTH exchange, shown by what it is: `command`, then the credentials in
// base64. The line is built in one buffer that is wiped once the socket has its copy.
void SmtpControl::SendAuth(DialogueState awaiting, const std::string& shown, std::string_view command,
                           std::string_view credentials) {
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusAuth, shown);
    const WipedText encoded(Base64Text(credentials));
    const WipedText line{command, encoded.Text(), kCrLf};
    wire_.Send(line.Text(), 1);
    Enter(awaiting);
}

}  // namespace tolvane
