// The wrong TLS mode, said plainly, from what the server sent first.
// - TLS from the first byte to a server that speaks plain SMTP: the handshake fails on the
//   bytes of its greeting ("220 "), or of the reply to a client that spoke first (Postfix:
//   "554 5.5.0 Error: SMTP protocol synchronization"), and the failure names STARTTLS.
// - A plain connection (or STARTTLS) to a server that expects TLS from the first byte: no
//   greeting comes. Once the greeting wait is over, and never before (some servers punish
//   clients that talk first), a TLS handshake without checks on the same connection asks
//   the server: a TLS answer (the handshake completes, or a TLS record comes) names TLS from
//   the first byte; no answer within the probe's time, or another one, leaves the timeout
//   as it was. On port 465, TLS from the first byte by assignment (RFC 8314), it is named
//   without asking. Both stay timeouts (10060): only the text says more.
#include <tolvane/smtp/Catalogue.h>

#include <string_view>

#include "control/SmtpControl.h"

namespace tolvane {

using namespace catalogue;

namespace {

// The start of an SMTP reply line: a code of 2-5, 0-5, 0-9, then a blank or "-". No TLS
// record begins so (its first byte is below 32).
bool IsSmtpReply(std::string_view opening) {
    const auto in = [&](std::size_t i, char low, char high) { return opening[i] >= low && opening[i] <= high; };
    return opening.size() >= 4 && in(0, '2', '5') && in(1, '0', '5') && in(2, '0', '9') &&
           (opening[3] == ' ' || opening[3] == '-');
}

// A record header of TLS: a handshake message or an alert, of version 3.x.
bool IsTlsRecord(std::string_view opening) {
    return opening.size() >= 2 && (opening[0] == '\x16' || opening[0] == '\x15') && opening[1] == '\x03';
}

}  // namespace

std::string SmtpControl::HandshakeFailure(const std::string& problem, const std::string& opening) const {
    if (settings_.securityMode == SecurityImplicitTls && IsSmtpReply(opening)) return std::string(kPlainSmtpToTls);
    return std::string(kTlsFailed) + ": " + problem;
}

// The greeting wait of a connection without TLS ended with nothing received.
bool SmtpControl::SilentGreeting() const {
    return Dialogue() == DialogueState::Greeting && !connection_.secured && connection_.replies.Received() == 0;
}

void SmtpControl::AfterSilentGreeting() {
    if (connection_.server.port == kImplicitTlsPort) return EndTimedOut(std::string(kExpectsTls));
    if (WinsockState() != sckConnected) return EndTimedOut(std::string(kReplyTimedOut));
    TlsOptions options;
    options.hostName = connection_.server.host;
    options.verify = false;
    Enter(DialogueState::Probe);
    socket_->StartTls(options);
}

void SmtpControl::AnswerProbe(bool established, const std::string& opening) {
    EndTimedOut(std::string(established || IsTlsRecord(opening) ? kExpectsTls : kReplyTimedOut));
}

}  // namespace tolvane
