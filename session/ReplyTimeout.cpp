// The reply timeout (ReplyTimeout): while the control waits for a reply, or for the TLS
// handshake, a timer of the host runs. A server that stays silent that long ends the
// session: LastError(10060), SendComplete(False) when a transaction was under way, and the
// connection closed. Once the outcome is known (after QUIT) the connection is only closed.
#include <tolvane/smtp/Catalogue.h>

#include "control/SmtpControl.h"

namespace tolvane {

void SmtpControl::ArmReplyTimer() {
    if (settings_.replyTimeout <= 0 || !replyTimer_) return;
    replyTimer_->Start(std::chrono::seconds(settings_.replyTimeout), [this] { OnReplyTimeout(); });
}

void SmtpControl::StopReplyTimer() {
    if (replyTimer_) replyTimer_->Stop();
}

void SmtpControl::OnReplyTimeout() {
    using namespace catalogue;
    const Entry entry(*this);
    try {
        const StateRule rule = Rule();
        if (!rule.timer) return;
        if (!send_.transactionEnded) {
            events_.Status(StatusFailure, std::string(kReplyTimedOut));
            RaiseLastError(sckTimedout, std::string(kReplyTimedOut));
            if (rule.transaction) RaiseSendComplete(false);
        }
        events_.ControlState(ControlClosing);
        CloseHere();
    } catch (...) {
        RaiseLastError(CurrentFailure());
    }
}

}  // namespace tolvane
