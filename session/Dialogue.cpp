// The SMTP dialogue: the handler of the socket's data-arrival event, the one writer of the
// dialogue state, and the dispatch of each reply by the rule of the state that awaits it
// (session/StateRules.cpp).
//
// Theory of operation. The socket hands over raw bytes; the control cuts them into complete
// replies and reads each strictly (session/ReplyBuffer), then handles them in order:
// SocketState, DataReturn, then one step of the dialogue. Each command sent awaits one reply
// (session/SentMarks.h); commands sent together (a pipelined batch) await theirs in turn.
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
//   any awaiting   400 and up   -> failure replies (session/ReplyCodes.cpp), QUIT
//   any awaiting   221          -> the server is closing
//
// With ExtendedHello, a security mode or a user name set (session/Securing.cpp), the
// greeting is answered with EHLO (and, for ExtendedHello alone, a 500 or 502 to it with
// HELO), and its 250 leads through STARTTLS, the TLS handshake and EHLO again, and
// AUTH (AuthToken for an access token), to MAIL FROM. After an EHLO reply offering
// PIPELINING, MAIL FROM, the RCPT TOs and DATA go in one batch and their replies are taken
// in order (session/Pipelining.cpp); after a failure inside it, Unwinding takes the rest of
// the batch's replies. On a kept connection the batch of a request made ahead goes with the
// previous message's end of data (session/RequestAhead.cpp); on one that is not kept, QUIT
// does (session/MessageData.cpp), its 221 taken after the message's reply, and it is not
// sent again whatever that reply is.
//
// The first reply that began after the awaited command had left the socket answers it, and
// it must be one the state's rule names: a line that is not a reply, or a positive code the
// state cannot take (250 where 354 is awaited: both sides would wait for ever) is a protocol
// failure that ends the request and the connection at once. A reply that began before the
// command was written answers nothing and is only shown, as is every reply in a state that
// awaits nothing (while the socket connects, TLS is negotiated, or a kept connection is
// idle) and, after QUIT, every reply but 221. A reply that arrives while the message is
// being sent cannot answer it: it ends the transaction and the connection is closed, since a
// QUIT would be read as message data. A reply longer than the framing bound, or a close
// before the request's outcome is known, ends the request as a failure. SendComplete is
// raised at most once per transaction.
//
// A run-time failure while a reply is handled ends up in the common tail of HandleReply,
// which reports it unless a cancel is pending or the transaction's outcome is known.
#include <utility>

#include "control/ListBounds.h"
#include "control/SmtpControl.h"
#include "message/HeaderField.h"
#include "modules/HostName.h"
#include "modules/Text.h"
#include "dkim/SigningPass.h"
#include "message/MessageSize.h"
#include "session/Capabilities.h"

namespace tolvane {
using namespace catalogue;

// The only place the dialogue state changes; the state's rule says what the reply timer measures.
void SmtpControl::Enter(DialogueState state) {
    connection_.dialogue = state;
    ArmReplyTimer();
}

// Addresses are checked by the send request, but the host may change them while a session
// runs; a command line never carries a line break of its own.
void SmtpControl::SendCommand(DialogueState awaiting, const std::string& line) {
    if (awaiting != DialogueState::Quit || !connection_.quitSent) wire_.Send(SingleLine(line) + std::string(kCrLf), 1);
    Enter(awaiting);
}

// While the message is written, each write that completes starts the data block's wait again.
void SmtpControl::OnWritten(std::uint64_t written, std::uint64_t received) {
    connection_.marks.Written(written, received);
    if (Rule().wait == Wait::DataBlock) ArmReplyTimer();
}

void SmtpControl::OnDataArrival(std::int32_t /*bytesTotal*/) {
    FromOutside([this] {
        try {
            if (send_.transfer.cancel) {
                RaiseSocketState();
                ResetPercentage();
                RaiseLastError(SendCanceled);
                return;
            }
            std::string bytes;
            socket_->GetData(bytes);
            connection_.replies.Append(bytes);
        } catch (...) {
            ReportReplyFailure(CurrentFailure());
            return;
        }
        HandleReplies();
    });
}

// The complete replies in turn; a prepared request takes those after its predecessor's once
// that one's Outcome is raised (session/RequestAhead.cpp).
void SmtpControl::HandleReplies() {
    while (!AwaitsRelease()) {
        const auto reply = connection_.replies.Next();
        if (!reply) return;
        HandleReply(*reply);
    }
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
    if (failure.Number() <= 0 || send_.transfer.cancel || send_.transactionEnded) return;
    events_.Status(StatusFailure, failure.Description());
    RaiseLastError(failure);
    RaiseSendComplete(false);
}

void SmtpControl::RaiseSendComplete(bool delivered) {
    send_.transactionEnded = true;
    events_.SendComplete(delivered);
}

// A reply goes where the rule of the state names: shown only where nothing is awaited; else
// the first reply after the awaited command answers it, by its code. 221 (the server is
// closing) and a 421 on a kept connection taken up again act in every awaiting state.
void SmtpControl::Dispatch(const Reply& reply) {
    if (reply.overlong) {
        const std::string text(kReplyTooLong);
        return FailConnection(kReplyTooLongNumber, text, text);
    }
    const StateRule rule = Rule();
    switch (rule.awaits) {
        case Awaits::Nothing: return;
        case Awaits::Closing:
            if (reply.code == 221) AnswerClosing(reply);
            return;
        case Awaits::Reply: break;
    }
    if (!connection_.marks.Take(reply.start)) {
        if (rule.early) (this->*rule.early)(reply);
        return;
    }
    if (!reply.code) return ProtocolFailure(reply);
    const std::int16_t code = *reply.code;
    if (code == 221) return AnswerClosing(reply);
    if (code == 421 && ReplaceDeadConnection()) return;
    connection_.reused = false;  // the kept connection answered: it is alive
    const StateRule::Handler handler = rule.Accepts(code) ? rule.accepted
                                       : code >= 400      ? rule.refused
                                                          : rule.unexpected;
    (this->*handler)(reply);
}

// Bytes that came after the 354 but before the message are no answer to it: the message
// is not sent, and the reply they begin ends the transaction once it is complete.
void SmtpControl::AnswerStartMailInput(const Reply&) {
    if (connection_.replies.Empty()) return ComposeMessage();
    Enter(DialogueState::Message);
}

// The 250 to the end of the message: the message accepted.
void SmtpControl::AnswerMessageReply(const Reply& reply) {
    if (send_.refused == 0)
        Settle(OutcomeAccepted, 250, reply.text);
    else
        Settle(OutcomeAcceptedPartly, 250, PartlyAccepted() + ": " + reply.text);
    if (!Keeps()) events_.ControlState(ControlClosing);
    events_.Status(StatusSendComplete, std::string(kSendCompleteStatus));
    RaiseSendComplete(true);
    FinishTransaction();
}

// The server is closing the connection; nothing more is sent.
void SmtpControl::AnswerClosing(const Reply& reply) {
    if (FailOver(Trim(SingleLine(reply.text)))) return;
    Settle(OutcomeRefused, 221, reply.text);
    events_.ControlState(ControlClosing);
    events_.Status(StatusFailure, connection_.server.label + std::string(kServiceClosing));
    if (Dialogue() != DialogueState::None) Enter(DialogueState::Quit);
}

void SmtpControl::AnswerGreeting(const Reply&) {
    connection_.greeted = true;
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
    if (const std::string address = socket_->LocalAddress(); !address.empty()) return AddressLiteral(address);
    return std::string(kProductTitle) + " v" + std::string(kProductVersion);
}

// A message with 8-bit text goes as 8BITMIME when the server offered it after EHLO. When the
// server offered SIZE, the message's exact size is declared, and a message larger than the
// server's limit fails here, before anything of it is sent.
void SmtpControl::SendMailFrom() {
    if (!PrepareAddresses() || !CarriesRequireTls()) return;
    const std::string address = EnvelopeAddress(settings_.messageFrom);
    connection_.eightBitMime = !SevenBitMessage(ThisMessage()) && OffersExtension(connection_.capabilities, "8BITMIME");
    if (!SignMessage()) return;
    std::string line = std::string(kMailFromCommand) + address + ">";
    if (OffersExtension(connection_.capabilities, "SIZE")) {
        if (auto size = MessageSize(ThisMessage(), host_)) {
            *size += send_.dkimSignature.size();
            const auto limit = ExtensionNumber(connection_.capabilities, "SIZE").value_or(0);
            if (limit > 0 && *size > limit) {
                const std::string text(kTooBig);
                return EndTransaction(
                    kTooBigNumber, text,
                    text + ": " + std::to_string(*size) + " octets, the server takes at most " + std::to_string(limit),
                    Ending::Quit);
            }
            line += " SIZE=" + std::to_string(*size);
        }
    }
    if (connection_.eightBitMime) line += " BODY=8BITMIME";
    if (connection_.smtputf8) line += " SMTPUTF8";
    line += DeliveryParameters();
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusMailFrom, std::string(kMailFrom) + address + ">");
    if (Pipelines()) return SendBatch(line);
    SendCommand(DialogueState::MailFrom, line);
}

// A signed message's DKIM-Signature is made from the message as this connection will carry
// it (8BITMIME decides its text parts), before SIZE counts it. The pass yields as the send
// does: a cancel (or the control's end) meanwhile stops it, and so does the end of the
// connection or of the transaction, each reported where it happened; an attachment that
// cannot be read ends the transaction as it would end the send. False: no MAIL FROM.
bool SmtpControl::SignMessage() {
    send_.dkimSignature.clear();
    if (!send_.dkim) return true;
    auto field = DkimSignatureFor(ThisMessage(), host_, *send_.dkim, send_.transfer);
    const auto pending = std::exchange(send_.transfer.pendingFailure, std::nullopt);
    send_.transfer.currentPercentage = send_.transfer.previousPercentage = 0;
    if (send_.transfer.cancel || send_.transactionEnded || Dialogue() == DialogueState::None) return false;
    if (field) {
        send_.dkimSignature = std::move(*field);
        return true;
    }
    const RuntimeFailure failure = pending.value_or(RuntimeFailure(FailUnexpected, std::string(kUnexpected)));
    EndTransaction(failure.Number(), failure.Description(), failure.Description(), Ending::Quit);
    return false;
}

void SmtpControl::AnswerWithMailFrom(const Reply&) { SendMailFrom(); }

void SmtpControl::AnswerMailFrom(const Reply&) { AnswerRecipientStep(); }

// 251 (the server will forward) is a success, shown before the next step.
void SmtpControl::AnswerRecipient(const Reply& reply) {
    ++send_.accepted;
    if (reply.code == 251) {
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
        if (Chunks()) return SendInChunks();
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
    events_.Status(statusNumber, std::string(kRcptTo) + EnvelopeAddress(settings_.envelopeTo) + ">");
    SendOrAwait(awaiting, RecipientCommand(settings_.envelopeTo));
}

std::string SmtpControl::RecipientCommand(const std::string& address) {
    const std::string envelope = EnvelopeAddress(address);
    return std::string(kRcptToCommand) + envelope + ">" + RecipientParameters(envelope);
}

}  // namespace tolvane
