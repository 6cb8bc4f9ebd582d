// Replies from 401 up: the fixed-text codes, 551 with its forward path, and the generic
// session error; and replies that answer nothing the control asked. Every outcome but the
// forward-path attempt ends the transaction: with QUIT, or, while the server still reads
// message data (where a QUIT would be taken as data), by closing the connection.
#include "control/SmtpControl.h"
#include "modules/DelimitedField.h"

namespace tolvane {

using namespace catalogue;

void SmtpControl::HandleFailureReply(const std::string& reply, std::int16_t code, Ending ending) {
    if (code == 551) return FollowForwardPath(reply, ending);
    if (code == 421) ending = Ending::Close;  // the server is closing the channel: nothing more is sent
    if (Dialogue() == DialogueState::AuthToken || Dialogue() == DialogueState::AuthTokenError)
        return RefuseToken(reply, code, ending);
    Settle(OutcomeRefused, code, reply);
    if (const char* text = ReplyText(code)) {
        return EndTransaction(code, text, code == 501 ? reply : std::string(text), ending);
    }
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusFailure, std::string(kSessionError));
    RaiseSendComplete(false);
    RaiseLastError(kSessionErrorNumber);
    EndConnection(ending);
}

void SmtpControl::AnswerUnexpected(const std::string& reply, std::int16_t code, Ending ending) {
    if (code >= 401) return HandleFailureReply(reply, code, ending);
    const std::string text(kUnexpectedReply);
    EndTransaction(kUnexpectedReplyNumber, text, text, ending);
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
    const DialogueState state = Dialogue();
    const bool transaction = state == DialogueState::Reset || state == DialogueState::MailFrom ||
                             state == DialogueState::Recipient || state == DialogueState::LastRecipient ||
                             state == DialogueState::Data || state == DialogueState::EndOfData ||
                             state == DialogueState::Unwinding;
    if (ending == Ending::Quit && transaction) return FinishTransaction();
    if (ending == Ending::Quit) return SendCommand(DialogueState::Quit, std::string(kQuit));
    events_.ControlState(ControlClosing);
    CloseHere();
}

// One forward path per recipient: a server that answers the forward path with 551 again
// could otherwise lead the control on without end.
void SmtpControl::FollowForwardPath(const std::string& reply, Ending ending) {
    if (connection_.forwarded || InBatch()) {
        Settle(OutcomeRefused, 551, reply);
        const std::string text(kUserNotLocal);
        return EndTransaction(551, text, text, ending);
    }
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusNotLocal, std::string(kLookingForForwardPath));
    const bool afterRecipientCommand = Dialogue() == DialogueState::MailFrom ||
                                       Dialogue() == DialogueState::Recipient ||
                                       Dialogue() == DialogueState::LastRecipient;
    if (!afterRecipientCommand) {
        Settle(OutcomeRefused, 551, reply);
        events_.Status(StatusFailure, std::string(kUserNotLocal));
        RaiseSendComplete(false);
        EndConnection(ending);
        return;
    }
    settings_.envelopeTo = GetDelimitedField(reply, '<', 2);
    const auto close = settings_.envelopeTo.find('>');
    if (close == std::string::npos) return;
    settings_.envelopeTo.erase(close);
    connection_.forwarded = true;
    SendRecipient(StatusMailFrom, Dialogue());
}

}  // namespace tolvane
