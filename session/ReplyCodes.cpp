// Replies from 401 up: the fixed-text codes, 551 with its forward path, and the generic
// session error. Every outcome but the forward-path attempt ends with QUIT.
#include "control/Smtp.h"
#include "modules/DelimitedField.h"

namespace tolvane {

using namespace catalogue;

void Smtp::HandleFailureReply(const std::string& reply, std::int16_t code) {
    if (code == 551) return FollowForwardPath(reply);
    if (const char* text = ReplyText(code)) {
        return EndTransaction(code, text, code == 501 ? reply : std::string(text));
    }
    events_.ControlState(ControlNegotiating);
    lastCommand_.clear();
    events_.Status(StatusFailure, std::string(kSessionError));
    events_.SendComplete(false);
    RaiseLastError(kSessionErrorNumber);
    SendCommand(std::string(kQuit));
}

void Smtp::EndTransaction(std::int32_t number, const std::string& statusText, const std::string& errorText) {
    events_.ControlState(ControlNegotiating);
    lastCommand_.clear();
    events_.Status(StatusFailure, statusText);
    events_.LastError(number, errorText);
    events_.SendComplete(false);
    SendCommand(std::string(kQuit));
}

void Smtp::FollowForwardPath(const std::string& reply) {
    events_.ControlState(ControlNegotiating);
    events_.Status(StatusNotLocal, std::string(kLookingForForwardPath));
    if (lastCommand_ != kMailFrom && lastCommand_ != kRcptTo) {
        lastCommand_.clear();
        events_.Status(StatusFailure, std::string(kUserNotLocal));
        events_.SendComplete(false);
        SendCommand(std::string(kQuit));
        return;
    }
    envelopeTo_ = GetDelimitedField(reply, '<', 2);
    const auto close = envelopeTo_.find('>');
    if (close == std::string::npos) return;
    envelopeTo_.erase(close);
    SendRecipient(StatusMailFrom);
}

}  // namespace tolvane
