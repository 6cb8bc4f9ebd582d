// Replies from 400 up: the fixed-text codes, 551 with its forward path, and the generic
// session error; replies that answer nothing the control asked, and replies that break the
// protocol. Every outcome but the forward-path attempt ends the transaction: with QUIT, or,
// while the server still reads message data (where a QUIT would be taken as data), by
// closing the connection.
#include "control/SmtpControl.h"
#include "modules/DelimitedField.h"
#include "modules/Mailbox.h"

namespace tolvane {

using namespace catalogue;

namespace {

// After a 421 the server is closing the channel: nothing more is sent.
Ending AfterRefusal(std::int16_t code, Ending ending) { return code == 421 ? Ending::Close : ending; }

}  // namespace

void SmtpControl::Refuse(const Reply& reply) { HandleFailureReply(reply, Rule().ending); }

void SmtpControl::HandleFailureReply(const Reply& reply, Ending ending) {
    const std::int16_t code = *reply.code;
    if (code == 551) return RefuseNotLocal(reply, ending);
    ending = AfterRefusal(code, ending);
    Settle(OutcomeRefused, code, reply.text);
    if (const char* text = ReplyText(code)) {
        return EndTransaction(code, text, code == 501 ? reply.text : std::string(text), ending);
    }
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusFailure, std::string(kSessionError));
    RaiseSendComplete(false);
    RaiseLastError(kSessionErrorNumber);
    EndConnection(ending);
}

// The failure reply to the token: its code, and the provider's status when it gave one.
void SmtpControl::RefuseToken(const Reply& reply) {
    const std::int16_t code = *reply.code;
    if (code == 551) return RefuseNotLocal(reply, Ending::Quit);
    Settle(OutcomeRefused, code, reply.text);
    const std::string text(kTokenRefused);
    const std::string status = connection_.tokenStatus.empty() ? "" : " (status " + connection_.tokenStatus + ")";
    EndTransaction(code, text, text + status, AfterRefusal(code, Ending::Quit));
}

// A reply while the message is being written answers nothing: the server may still be
// reading data, so the connection is closed.
void SmtpControl::AnswerDuringData(const Reply& reply) { AnswerUnexpected(reply, Ending::Close); }

// A positive reply other than 250 to the end of the message.
void SmtpControl::AnswerUnexpectedToMessage(const Reply& reply) { AnswerUnexpected(reply, Ending::Quit); }

void SmtpControl::AnswerUnexpected(const Reply& reply, Ending ending) {
    if (reply.code && *reply.code >= 400) return HandleFailureReply(reply, ending);
    const std::string text(kUnexpectedReply);
    EndTransaction(kUnexpectedReplyNumber, text, text, ending);
}

// A line that is no reply, or a code the state cannot take: what the server will do next is
// unknown, so the connection is closed.
void SmtpControl::ProtocolFailure(const Reply& reply) {
    std::string detail = "not an SMTP reply";
    if (reply.code) {
        const auto accepts = Rule().accepts;
        detail = "reply " + std::to_string(*reply.code) + " where ";
        if (accepts[0] == 0) detail += "a refusal";
        if (accepts[0] != 0) detail += std::to_string(accepts[0]);
        if (accepts[1] != 0) detail += " or " + std::to_string(accepts[1]);
        detail += " was awaited";
    }
    const std::string text(kProtocolFailure);
    FailConnection(kProtocolFailureNumber, text, text + ": " + detail);
}

void SmtpControl::EndTransaction(std::int32_t number, const std::string& statusText, const std::string& errorText,
                                 Ending ending) {
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusFailure, statusText);
    RaiseLastError(number, errorText);
    RaiseSendComplete(false);
    EndConnection(ending);
}

void SmtpControl::EndConnection(Ending ending) {
    if (ending == Ending::Quit && InBatch()) return Enter(DialogueState::Unwinding);
    if (ending == Ending::Quit && Rule().resets) return FinishTransaction();
    if (ending == Ending::Quit) return SendCommand(DialogueState::Quit, std::string(kQuit));
    events_.ControlState(ControlClosing);
    CloseHere();
}

void SmtpControl::FailConnection(std::int32_t number, const std::string& statusText, const std::string& errorText) {
    if (RequestPending()) return EndTransaction(number, statusText, errorText, Ending::Close);
    events_.ControlState(ControlClosing);
    CloseHere();
}

// After MAIL FROM or RCPT TO, a 551 names the forward path to try, once per recipient: a
// server that answers the forward path with 551 again could otherwise lead the control on
// without end. Inside a batch it is a refusal: DATA has already been sent.
void SmtpControl::RefuseRecipient(const Reply& reply) {
    const bool forward = reply.code == 551 && !connection_.forwarded && !InBatch();
    if (!forward && PassOverRecipient(reply)) return AnswerRecipientStep();
    if (reply.code != 551) return Refuse(reply);
    const auto fail = [&] {
        Settle(OutcomeRefused, 551, reply.text);
        const std::string text(kUserNotLocal);
        EndTransaction(551, text, text, Ending::Quit);
    };
    if (connection_.forwarded || InBatch()) return fail();
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusNotLocal, std::string(kLookingForForwardPath));
    settings_.envelopeTo = GetDelimitedField(reply.text, '<', 2);
    const auto close = settings_.envelopeTo.find('>');
    if (close == std::string::npos) return;
    settings_.envelopeTo.erase(close);
    // The server's text becomes a command: only a mailbox, never blanks or parameters.
    if (!IsMailbox(settings_.envelopeTo)) return fail();
    connection_.forwarded = true;
    SendRecipient(StatusMailFrom, Dialogue());
}

// A 551 anywhere else names no recipient to forward.
void SmtpControl::RefuseNotLocal(const Reply& reply, Ending ending) {
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusNotLocal, std::string(kLookingForForwardPath));
    Settle(OutcomeRefused, 551, reply.text);
    events_.Status(StatusFailure, std::string(kUserNotLocal));
    RaiseSendComplete(false);
    EndConnection(ending);
}

}  // namespace tolvane
