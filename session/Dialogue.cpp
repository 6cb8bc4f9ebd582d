// The SMTP dialogue: the handler of the socket's data-arrival event.
//
// Theory of operation. The dialogue never waits and never matches replies to commands: it
// counts them. Each arrival of data is one reply (lines are not assembled). The reply's
// first three characters give its code, and the code together with the last command sent
// chooses what to send next:
//
//   220              -> HELO                                 (last command "HELO ")
//   250 after HELO   -> MAIL FROM: <from>                    ("MAIL FROM: <")
//   250 after MAIL   -> RCPT TO for MessageTo, then one more per 250 for the recipient list;
//                       the last one records "RCPT TO: <"
//   250 after RCPT   -> DATA once the last RCPT TO has gone out ("DATA ")
//   354              -> the whole message and the end-of-data line ("MESSAGE ")
//   250 after MESSAGE-> SendComplete(true) and QUIT
//   221              -> nothing; the server closes the connection
//   401 and above    -> failure replies (session/ReplyCodes.cpp), which record ""
//   250 after ""     -> MAIL FROM:<from> ("MAIL FROM:<")
//
// A run-time failure anywhere in a run ends up in the common tail at the end of
// OnDataArrival, which reports it unless a cancel is pending.
#include "control/Smtp.h"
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
void Smtp::SendCommand(const std::string& line) { wstcp_->SendData(SingleLine(line) + std::string(kCrLf)); }

void Smtp::OnDataArrival(std::int32_t /*bytesTotal*/) {
    try {
        RaiseSocketState();
        if (cancel_) {
            currentPercentage_ = previousPercentage_ = 0;
            events_.PercentageSent(0);
            RaiseLastError(SendCanceled);
            return;
        }
        std::string reply;
        wstcp_->GetData(reply);
        events_.DataReturn(reply);
        Dispatch(reply, ReadReplyCode(reply));
    } catch (...) {
        const RuntimeFailure failure = CurrentFailure();
        if (failure.Number() > 0 && !cancel_) {
            events_.Status(StatusFailure, failure.Description());
            RaiseLastError(failure);
            events_.SendComplete(false);
        }
    }
}

void Smtp::Dispatch(const std::string& reply, std::int16_t code) {
    switch (code) {
        case 220:
            return AnswerGreeting();
        case 221:
            events_.ControlState(ControlClosing);
            events_.Status(StatusFailure, serverName_ + std::string(kServiceClosing));
            return;
        case 250:
            return AnswerOk();
        case 251:
            events_.ControlState(ControlNegotiating);
            events_.Status(StatusNotLocal, std::string(kForwarding));
            return;
        case 354:
            ComposeMessage();
            return;
        default:
            if (code >= 401) HandleFailureReply(reply, code);
            return;
    }
}

void Smtp::AnswerGreeting() {
    events_.ControlState(ControlNegotiating);
    lastCommand_ = kHelo;
    std::string name = GetLocalHostName(host_);
    if (IsBlank(name)) name = std::string(kProductTitle) + " v" + std::string(kProductVersion);
    const std::string line = std::string(kHelo) + name;
    events_.Status(StatusHelo, line);
    SendCommand(line);
}

// Reply 250, by the last command sent.
void Smtp::AnswerOk() {
    if (lastRecipient_) readyForData_ = true;

    if (lastCommand_ == kHelo || lastCommand_.empty()) {
        const std::string_view command = lastCommand_.empty() ? kMailFromNoBlank : kMailFrom;
        events_.ControlState(ControlNegotiating);
        lastCommand_ = command;
        const std::string line = std::string(command) + messageFrom_ + ">";
        events_.Status(StatusMailFrom, line);
        SendCommand(line);
    } else if (lastCommand_ == kMailFrom) {
        events_.ControlState(ControlNegotiating);
        AnnounceRecipients();
    } else if (lastCommand_ == kRcptTo) {
        events_.ControlState(ControlNegotiating);
        if (!readyForData_) return;
        lastCommand_ = kData;
        readyForData_ = lastRecipient_ = false;
        events_.Status(StatusData, std::string(kData));
        SendCommand(std::string(kData));
    } else if (lastCommand_ == kMessage) {
        events_.ControlState(ControlClosing);
        events_.Status(StatusSendComplete, std::string(kSendCompleteStatus));
        events_.SendComplete(true);
        SendCommand(std::string(kQuit));
    }
}

// The first 250 after MAIL FROM announces MessageTo and, when the recipient list has
// entries, the first of them too; every later 250 announces one more.
void Smtp::AnnounceRecipients() {
    const auto upper = static_cast<std::int32_t>(recipientList_.size()) - 1;
    if (upper < 1) {
        lastCommand_ = kRcptTo;
        SendRecipient(StatusRcptTo);
        lastRecipient_ = true;
        return;
    }
    if (recipientIndex_ == 1) SendRecipient(StatusRcptTo);
    if (recipientIndex_ > upper) return;
    const bool last = recipientIndex_ == upper;
    if (last) lastCommand_ = kRcptTo;
    envelopeTo_ = recipientList_[static_cast<std::size_t>(recipientIndex_)];
    SendRecipient(StatusRcptTo);
    if (last) lastRecipient_ = true;
    ++recipientIndex_;
}

void Smtp::SendRecipient(std::int32_t statusNumber) {
    const std::string line = std::string(kRcptTo) + envelopeTo_ + ">";
    events_.Status(statusNumber, line);
    SendCommand(line);
}

}  // namespace tolvane
