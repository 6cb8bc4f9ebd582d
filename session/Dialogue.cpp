// The SMTP dialogue: the handler of the socket's data-arrival event.
//
// Theory of operation. The socket hands over raw bytes; the control cuts them into complete
// replies (session/ReplyBuffer) and handles each one in order: SocketState, DataReturn, then
// one step of the dialogue. Exactly one command is in flight at a time, and a reply is
// accepted only in the state that awaits it (session/DialogueState.h):
//
//   Greeting       220          -> HELO
//   Helo           250          -> MAIL FROM: <from>
//   MailFrom       250          -> RCPT TO for MessageTo
//   Recipient      250 or 251   -> RCPT TO for the next entry of the recipient list
//   LastRecipient  250 or 251   -> DATA
//   Data           354          -> the whole message and the end-of-data line
//   EndOfData      250          -> SendComplete(true), QUIT
//   Quit           221          -> nothing; the server closes the connection
//   any            401 and up   -> failure replies (session/ReplyCodes.cpp), QUIT
//
// With a security mode or a user name set (session/Securing.cpp), the greeting is answered
// with EHLO, and its 250 leads through STARTTLS, the TLS handshake and EHLO again, and
// AUTH, to MAIL FROM.
//
// A reply whose first byte arrived before the awaited command had left the socket (its write
// completed, session/SentMark.h) cannot answer it.
// Such an early reply, or one out of turn (a 220, 250 or 354 the state does not await,
// anything after QUIT but 221), is shown and changes nothing; a 221 always means the
// server is closing. A reply that arrives before the end-of-data line has gone out
// cannot answer the message: it ends the transaction as a failure and the connection is
// closed, since a QUIT would be read as message data. The first reply after the
// end-of-data line decides the outcome. SendComplete is raised at most once per transaction.
//
// A run-time failure while a reply is handled ends up in the common tail of HandleReply,
// which reports it unless a cancel is pending or the transaction's outcome is known.
#include "control/ListBounds.h"
#include "control/SmtpControl.h"
#include "modules/HostName.h"
#include "modules/Text.h"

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

}  // namespace

// Addresses are checked by the send request, but the host may change them while a session
// runs; a command line never carries a line break of its own.
void SmtpControl::SendCommand(DialogueState awaiting, const std::string& line) {
    Transmit(SingleLine(line) + std::string(kCrLf));
    Await(awaiting);
}

void SmtpControl::Transmit(std::string_view bytes) {
    sent_.Queued(bytes.size());
    wstcp_->SendData(bytes);
}

void SmtpControl::Await(DialogueState state) {
    dialogue_ = state;
    sent_.Await();
    ArmReplyTimer();
}

void SmtpControl::OnWritten(std::uint64_t written, std::uint64_t received) { sent_.Written(written, received); }

void SmtpControl::OnDataArrival(std::int32_t /*bytesTotal*/) {
    const Entry entry(*this);
    try {
        if (cancel_) {
            RaiseSocketState();
            currentPercentage_ = previousPercentage_ = 0;
            events_.PercentageSent(0);
            RaiseLastError(SendCanceled);
            return;
        }
        std::string bytes;
        wstcp_->GetData(bytes);
        replies_.Append(bytes);
    } catch (...) {
        ReportReplyFailure(CurrentFailure());
        return;
    }
    while (const auto reply = replies_.Next()) HandleReply(*reply);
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
    if (failure.Number() <= 0 || cancel_ || outcomeReported_) return;
    events_.Status(StatusFailure, failure.Description());
    RaiseLastError(failure);
    RaiseSendComplete(false);
}

void SmtpControl::RaiseSendComplete(bool delivered) {
    outcomeReported_ = true;
    events_.SendComplete(delivered);
}

void SmtpControl::Dispatch(const Reply& reply) {
    const std::int16_t code = ReadReplyCode(reply.text);
    const bool early = !sent_.Answers(reply.start);
    if (dialogue_ == DialogueState::Message || (dialogue_ == DialogueState::EndOfData && early))
        return AnswerUnexpected(reply.text, code, Ending::Close);
    if (dialogue_ == DialogueState::EndOfData) return AnswerMessageReply(reply.text, code);
    if (dialogue_ == DialogueState::Quit || dialogue_ == DialogueState::None) {
        if (code == 221) AnswerClosing();
        return;
    }
    if (dialogue_ == DialogueState::Handshake) return;  // nothing may be sent until TLS is up
    if (code == 221) return AnswerClosing();
    if (early) return;
    if (dialogue_ == DialogueState::StartTls) return AnswerStartTls(reply.text, code);
    if (code >= 401) return HandleFailureReply(reply.text, code, Ending::Quit);
    if (code == 250 && dialogue_ == DialogueState::Ehlo) return AnswerEhlo(reply.text);
    if (code == 235 || code == 334) return AnswerAuth(code);

    const bool recipientReply = dialogue_ == DialogueState::Recipient || dialogue_ == DialogueState::LastRecipient;
    if (code == 251 && recipientReply) {
        events_.ControlState(ControlNegotiating);
        events_.Status(StatusNotLocal, std::string(kForwarding));
        return AnswerRecipientStep();
    }
    if (code == 220 && dialogue_ == DialogueState::Greeting) return AnswerGreeting();
    if (code == 250 && dialogue_ == DialogueState::Helo) return SendMailFrom();
    if (code == 250 && (recipientReply || dialogue_ == DialogueState::MailFrom)) return AnswerRecipientStep();
    if (code == 354 && dialogue_ == DialogueState::Data) return AnswerStartMailInput();
}

// Bytes that came after the 354 but before the message are no answer to it: the message
// is not sent, and the reply they begin ends the transaction once it is complete.
void SmtpControl::AnswerStartMailInput() {
    if (replies_.Empty()) return ComposeMessage();
    dialogue_ = DialogueState::Message;
}

// The first reply after the end-of-data line: 250 is the message accepted, anything else
// a failure.
void SmtpControl::AnswerMessageReply(const std::string& reply, std::int16_t code) {
    if (code != 250) return AnswerUnexpected(reply, code, Ending::Quit);
    events_.ControlState(ControlClosing);
    events_.Status(StatusSendComplete, std::string(kSendCompleteStatus));
    RaiseSendComplete(true);
    SendCommand(DialogueState::Quit, std::string(kQuit));
}

// The server is closing the connection; nothing more is sent.
void SmtpControl::AnswerClosing() {
    events_.ControlState(ControlClosing);
    events_.Status(StatusFailure, serverName_ + std::string(kServiceClosing));
    if (dialogue_ != DialogueState::None) dialogue_ = DialogueState::Quit;
}

void SmtpControl::AnswerGreeting() {
    if (Extended()) return SendEhlo();
    events_.ControlState(ControlNegotiating);
    const std::string line = std::string(kHelo) + HeloName();
    events_.Status(StatusHelo, line);
    SendCommand(DialogueState::Helo, line);
}

// The computer name when it is a valid host name; otherwise the address literal of this
// end of the connection, which every server accepts; the product title only when neither
// is known.
std::string SmtpControl::HeloName() {
    const std::string name = GetLocalHostName(host_);
    if (IsValidHostName(name)) return name;
    if (const std::string address = wstcp_->LocalAddress(); !address.empty()) return AddressLiteral(address);
    return std::string(kProductTitle) + " v" + std::string(kProductVersion);
}

void SmtpControl::SendMailFrom() {
    events_.ControlState(ControlNegotiating);
    const std::string line = std::string(kMailFrom) + Trim(messageFrom_) + ">";
    events_.Status(StatusMailFrom, line);
    SendCommand(DialogueState::MailFrom, line);
}

// After MAIL FROM the RCPT TO for MessageTo, after each RCPT TO the next entry of the
// recipient list, after the last one DATA.
void SmtpControl::AnswerRecipientStep() {
    events_.ControlState(ControlNegotiating);
    if (dialogue_ == DialogueState::LastRecipient) {
        events_.Status(StatusData, std::string(kDataStatus));
        SendCommand(DialogueState::Data, std::string(kData));
        return;
    }
    const auto upper = static_cast<std::int32_t>(recipientList_.size()) - 1;
    if (dialogue_ == DialogueState::Recipient) {
        envelopeTo_ = Element(recipientList_, recipientIndex_);
        ++recipientIndex_;
    }
    forwarded_ = false;
    SendRecipient(StatusRcptTo, recipientIndex_ > upper ? DialogueState::LastRecipient : DialogueState::Recipient);
}

void SmtpControl::SendRecipient(std::int32_t statusNumber, DialogueState awaiting) {
    const std::string line = std::string(kRcptTo) + Trim(envelopeTo_) + ">";
    events_.Status(statusNumber, line);
    SendCommand(awaiting, line);
}

}  // namespace tolvane
