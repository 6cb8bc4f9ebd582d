// The SMTP dialogue: the handler of the socket's data-arrival event, the one writer of the
// dialogue state, and the dispatch of each reply by the state that awaits it.
//
// Theory of operation. The socket hands over raw bytes; the control cuts them into complete
// replies (session/ReplyBuffer) and handles each one in order: SocketState, DataReturn, then
// one step of the dialogue. One command is in flight at a time (a pipelined batch apart,
// below), and a reply acts only in the state that awaits it (session/DialogueState.h):
//
//   Greeting       220          -> HELO (or EHLO, see below)
//   Helo           250          -> MAIL FROM: <from>
//   MailFrom       250          -> RCPT TO for MessageTo
//   Recipient      250 or 251   -> RCPT TO for the next entry of the recipient list
//   LastRecipient  250 or 251   -> DATA
//   Data           354          -> the whole message and the end-of-data line
//   EndOfData      250          -> SendComplete(true), QUIT (or Idle, with KeepConnection)
//   Reset          250          -> MAIL FROM: <from> on a kept connection (RSET after a failure)
//   Idle           nothing      -> a kept connection waits for the next request
//   Quit           221          -> nothing; the server closes the connection
//   any awaiting   401 and up   -> failure replies (session/ReplyCodes.cpp), QUIT
//   any awaiting   221          -> the server is closing
//
// With ExtendedHello, a security mode or a user name set (session/Securing.cpp), the
// greeting is answered with EHLO (and, for ExtendedHello alone, a 500 or 502 to it with
// HELO), and its 250 leads through STARTTLS, the TLS handshake and EHLO again, and
// AUTH (AuthToken for an access token), to MAIL FROM. After an EHLO reply offering
// PIPELINING, MAIL FROM, the RCPT TOs and DATA go in one batch and their replies are taken
// in order (session/Pipelining.cpp); after a failure inside it, Unwinding takes the rest of
// the batch's replies.
//
// A reply whose first byte arrived before the awaited command had left the socket (its write
// completed, session/SentMark.h) cannot answer it. Such an early reply, or one out of turn
// (a 220, 250 or 354 the state does not await, anything after QUIT but 221), is shown and
// changes nothing. While the socket connects or TLS is being negotiated nothing is awaited.
// A reply that arrives before the end-of-data line has gone out cannot answer the message:
// it ends the transaction as a failure and the connection is closed, since a QUIT would be
// read as message data. The first reply after the end-of-data line decides the outcome.
// SendComplete is raised at most once per transaction.
//
// A run-time failure while a reply is handled ends up in the common tail of HandleReply,
// which reports it unless a cancel is pending or the transaction's outcome is known.
#include "control/ListBounds.h"
#include "control/SmtpControl.h"
#include "message/HeaderField.h"
#include "modules/HostName.h"
#include "modules/Text.h"
#include "session/Capabilities.h"

namespace tolvane {
namespace {

using namespace catalogue;

// The first three characters read as a decimal number: blanks skipped, reading stops at
// the first other non-digit, no digit gives 0.
std::int16_t ReadReplyCode(const std::string& reply) {
    std::int16_t code = 0;
    for (const char c : std::string_view(reply).substr(0, 3)) {
        if (c == ' ' || c == '\t') continue;
        if (c < '0' || c > '9') break;
        code = static_cast<std::int16_t>(code * 10 + (c - '0'));
    }
    return code;
}

// States in which no reply is awaited: no reply timer runs.
bool AwaitsNothing(DialogueState state) {
    return state == DialogueState::None || state == DialogueState::Connecting || state == DialogueState::Message ||
           state == DialogueState::Idle;
}

}  // namespace

// The only place the dialogue state changes. Whatever has been sent until now is what the
// new state awaits the answer to.
void SmtpControl::Enter(DialogueState state) {
    connection_.dialogue = state;
    connection_.sent.Await();
    if (AwaitsNothing(state))
        StopReplyTimer();
    else
        ArmReplyTimer();
}

// Addresses are checked by the send request, but the host may change them while a session
// runs; a command line never carries a line break of its own.
void SmtpControl::SendCommand(DialogueState awaiting, const std::string& line) {
    Transmit(SingleLine(line) + std::string(kCrLf));
    Enter(awaiting);
}

void SmtpControl::Transmit(std::string_view bytes) {
    connection_.sent.Queued(bytes.size());
    wstcp_->SendData(bytes);
}

void SmtpControl::OnWritten(std::uint64_t written, std::uint64_t received) {
    connection_.sent.Written(written, received);
}

void SmtpControl::OnDataArrival(std::int32_t /*bytesTotal*/) {
    const Entry entry(*this);
    try {
        if (send_.cancel) {
            RaiseSocketState();
            ResetPercentage();
            RaiseLastError(SendCanceled);
            return;
        }
        std::string bytes;
        wstcp_->GetData(bytes);
        connection_.replies.Append(bytes);
    } catch (...) {
        ReportReplyFailure(CurrentFailure());
        return;
    }
    while (const auto reply = connection_.replies.Next()) HandleReply(*reply);
}

void SmtpControl::HandleReply(const Reply& reply) {
    try {
        RaiseSocketState();
        events_.DataReturn(reply.text);
        Dispatch(reply);
    } catch (...) {
        ReportReplyFailure(CurrentFailure());
    }
}

void SmtpControl::ReportReplyFailure(const RuntimeFailure& failure) {
    if (failure.Number() <= 0 || send_.cancel || send_.transactionEnded) return;
    events_.Status(StatusFailure, failure.Description());
    RaiseLastError(failure);
    RaiseSendComplete(false);
}

void SmtpControl::RaiseSendComplete(bool delivered) {
    send_.transactionEnded = true;
    events_.SendComplete(delivered);
}

// The states that await no command's reply first; then 221 and the failure codes, which
// act in every state that awaits one; then the one reply each state awaits.
void SmtpControl::Dispatch(const Reply& reply) {
    const std::int16_t code = ReadReplyCode(reply.text);
    const bool answers = connection_.sent.Answers(reply.start);
    switch (Dialogue()) {
        case DialogueState::None:
        case DialogueState::Connecting:
        case DialogueState::Handshake:
        case DialogueState::Idle:  // shown only; a server that closes the kept connection then closes it
            return;
        case DialogueState::Quit:
            if (code == 221) AnswerClosing(reply.text);
            return;
        case DialogueState::Unwinding:
            if (!answers) return;
            if (code == 221) return AnswerClosing(reply.text);
            return AnswerUnwinding(code);
        case DialogueState::Message:
            return AnswerUnexpected(reply.text, code, Ending::Close);
        case DialogueState::EndOfData:
            if (!answers) return AnswerUnexpected(reply.text, code, Ending::Close);
            return AnswerMessageReply(reply.text, code);
        default:
            break;
    }
    if (code == 221) return AnswerClosing(reply.text);
    if (!answers) return;
    if (code == 421 && ReplaceDeadConnection()) return;
    connection_.reused = false;  // the kept connection answered: it is alive
    CountBatchReply();
    if (Dialogue() == DialogueState::StartTls) return AnswerStartTls(reply.text, code);
    // A server that does not know EHLO (500, 502) gets HELO when nothing needs the extensions.
    if (Dialogue() == DialogueState::Ehlo && (code == 500 || code == 502) && !settings_.Secured()) return SendHelo();
    if (code >= 401) return HandleFailureReply(reply.text, code, Ending::Quit);
    AnswerInState(reply, code);
}

void SmtpControl::AnswerInState(const Reply& reply, std::int16_t code) {
    switch (Dialogue()) {
        case DialogueState::Greeting:
            if (code == 220) AnswerGreeting();
            return;
        case DialogueState::Helo:
        case DialogueState::Reset:
            if (code == 250) SendMailFrom();
            return;
        case DialogueState::Ehlo:
            if (code == 250) AnswerEhlo(reply.text);
            return;
        case DialogueState::AuthPlain:
        case DialogueState::AuthPassword:
            if (code == 235) SendMailFrom();
            return;
        case DialogueState::AuthToken:
            if (code == 235) SendMailFrom();
            if (code == 334) AnswerTokenError(reply.text);
            return;
        case DialogueState::AuthLogin:
            if (code == 334) SendLogin(DialogueState::AuthUser, "user name", settings_.userName);
            return;
        case DialogueState::AuthUser:
            if (code == 334) SendLogin(DialogueState::AuthPassword, "password", settings_.password);
            return;
        case DialogueState::MailFrom:
            if (code == 250) AnswerRecipientStep();
            return;
        case DialogueState::Recipient:
        case DialogueState::LastRecipient:
            if (code == 250 || code == 251) AnswerRecipient(code);
            return;
        case DialogueState::Data:
            if (code == 354) AnswerStartMailInput();
            return;
        default:
            return;
    }
}

// Bytes that came after the 354 but before the message are no answer to it: the message
// is not sent, and the reply they begin ends the transaction once it is complete.
void SmtpControl::AnswerStartMailInput() {
    if (connection_.replies.Empty()) return ComposeMessage();
    Enter(DialogueState::Message);
}

// The first reply after the end-of-data line: 250 is the message accepted, anything else
// a failure.
void SmtpControl::AnswerMessageReply(const std::string& reply, std::int16_t code) {
    if (code != 250) return AnswerUnexpected(reply, code, Ending::Quit);
    Settle(OutcomeAccepted, code, reply);
    if (!Keeps()) events_.ControlState(ControlClosing);
    events_.Status(StatusSendComplete, std::string(kSendCompleteStatus));
    RaiseSendComplete(true);
    FinishTransaction();
}

// The server is closing the connection; nothing more is sent.
void SmtpControl::AnswerClosing(const std::string& reply) {
    Settle(OutcomeRefused, 221, reply);
    events_.ControlState(ControlClosing);
    events_.Status(StatusFailure, settings_.serverName + std::string(kServiceClosing));
    if (Dialogue() != DialogueState::None) Enter(DialogueState::Quit);
}

void SmtpControl::AnswerGreeting() {
    if (settings_.Extended()) return SendEhlo();
    SendHelo();
}

void SmtpControl::SendHelo() {
    events_.ControlState(ControlNegotiating);
    const std::string line = std::string(kHelo) + HeloName();
    events_.Status(StatusHelo, line);
    SendCommand(DialogueState::Helo, line);
}

// The name the host set (LocalHostName); else the computer name when it is a fully qualified
// host name, or the host's fully qualified name for it (strict servers refuse a bare name);
// else the address literal of this end of the connection, which every server accepts; the
// product title only when none of these is known.
std::string SmtpControl::HeloName() {
    if (!settings_.localHostName.empty()) return settings_.localHostName;
    const auto qualified = [](const std::string& name) {
        return IsValidHostName(name) && name.find('.') != std::string::npos;
    };
    if (const std::string name = GetLocalHostName(host_); qualified(name)) return name;
    if (const auto name = host_.FullyQualifiedName(); name && qualified(*name)) return *name;
    if (const std::string address = wstcp_->LocalAddress(); !address.empty()) return AddressLiteral(address);
    return std::string(kProductTitle) + " v" + std::string(kProductVersion);
}

// A message with 8-bit text goes as 8BITMIME when the server offered it after EHLO. When the
// server offered SIZE, the message's exact size is declared, and a message larger than the
// server's limit fails here, before anything of it is sent.
void SmtpControl::SendMailFrom() {
    if (!PrepareAddresses()) return;
    const std::string address = EnvelopeAddress(settings_.messageFrom);
    const bool eightBit = !IsAscii(settings_.messageText.ToText()) || !IsAscii(settings_.messageStyledText.ToText());
    connection_.eightBitMime = eightBit && OffersExtension(connection_.capabilities, "8BITMIME");
    std::string line = std::string(kMailFromCommand) + address + ">";
    if (OffersExtension(connection_.capabilities, "SIZE")) {
        if (const auto size = MessageSize()) {
            const auto limit = ExtensionNumber(connection_.capabilities, "SIZE").value_or(0);
            if (limit > 0 && *size > limit) {
                const std::string text(kTooBig);
                return EndTransaction(kTooBigNumber, text,
                                      text + ": " + std::to_string(*size) + " octets, the server takes at most " +
                                          std::to_string(limit),
                                      Ending::Quit);
            }
            line += " SIZE=" + std::to_string(*size);
        }
    }
    if (connection_.eightBitMime) line += " BODY=8BITMIME";
    if (connection_.smtputf8) line += " SMTPUTF8";
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusMailFrom, std::string(kMailFrom) + address + ">");
    if (Pipelines()) return SendBatch(line);
    SendCommand(DialogueState::MailFrom, line);
}

// 251 (the server will forward) is a success, shown before the next step.
void SmtpControl::AnswerRecipient(std::int16_t code) {
    if (code == 251) {
        events_.ControlState(ControlNegotiating);
        events_.Status(StatusNotLocal, std::string(kForwarding));
    }
    AnswerRecipientStep();
}

// After MAIL FROM the RCPT TO for MessageTo, after each RCPT TO the next entry of the
// recipient list, after the last one DATA.
void SmtpControl::AnswerRecipientStep() {
    events_.ControlState(ControlNegotiating);
    if (Dialogue() == DialogueState::LastRecipient) {
        events_.Status(StatusData, std::string(kDataStatus));
        SendOrAwait(DialogueState::Data, std::string(kData));
        return;
    }
    const auto upper = static_cast<std::int32_t>(send_.recipientList.size()) - 1;
    if (Dialogue() == DialogueState::Recipient) {
        settings_.envelopeTo = Element(send_.recipientList, send_.recipientIndex);
        ++send_.recipientIndex;
    }
    connection_.forwarded = false;
    SendRecipient(StatusRcptTo, send_.recipientIndex > upper ? DialogueState::LastRecipient : DialogueState::Recipient);
}

void SmtpControl::SendRecipient(std::int32_t statusNumber, DialogueState awaiting) {
    const std::string address = EnvelopeAddress(settings_.envelopeTo);
    events_.Status(statusNumber, std::string(kRcptTo) + address + ">");
    SendOrAwait(awaiting, std::string(kRcptToCommand) + address + ">");
}

}  // namespace tolvane
