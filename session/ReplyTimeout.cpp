// The timeouts: while the control waits for the server (to connect, to reply, for the TLS
// handshake, to take the next block of message data) a timer of the host runs, as long as the
// setting of that wait says (RFC 5321, 4.5.3.2: 5 minutes to connect and greet, 5 for a
// command's reply, 2 for DATA's 354, 3 for each block of data, 10 for the message's reply;
// 0 waits for ever). A server that stays silent that long ends the session: LastError(10060),
// SendComplete(False) when a transaction was under way, and the connection closed. Once the
// outcome is known (after QUIT) the connection is only closed. A greeting that never came
// may mean TLS from the first byte (session/WrongTlsMode.cpp).
#include <tolvane/smtp/Catalogue.h>

#include "control/SmtpControl.h"

namespace tolvane {

std::int32_t SmtpControl::SecondsOf(Wait wait) const {
    switch (wait) {
        case Wait::None: return 0;
        case Wait::Connect: return settings_.connectTimeout;
        case Wait::Command: return settings_.commandTimeout;
        case Wait::Data: return settings_.dataTimeout;
        case Wait::DataBlock: return settings_.dataBlockTimeout;
        case Wait::EndOfData: return settings_.endOfDataTimeout;
        case Wait::Probe: return catalogue::kTlsProbeSeconds;
    }
    return 0;
}

void SmtpControl::ArmReplyTimer() {
    const std::int32_t seconds = SecondsOf(Rule().wait);
    if (!replyTimer_) return;
    if (seconds <= 0) return replyTimer_->Stop();
    replyTimer_->Start(std::chrono::seconds(seconds), [this] { OnReplyTimeout(); });
}

void SmtpControl::StopReplyTimer() {
    if (replyTimer_) replyTimer_->Stop();
}

void SmtpControl::OnReplyTimeout() {
    using namespace catalogue;
    FromOutside([this] {
        try {
            const StateRule rule = Rule();
            if (rule.wait == Wait::None) return;
            if (SilentGreeting()) return AfterSilentGreeting();
            const std::string_view text = Dialogue() == DialogueState::Connecting ? kConnectTimedOut
                                          : rule.wait == Wait::DataBlock          ? kDataTimedOut
                                                                                  : kReplyTimedOut;
            EndTimedOut(std::string(text));
        } catch (...) {
            RaiseLastError(CurrentFailure());
        }
    });
}

void SmtpControl::EndTimedOut(const std::string& text) {
    if (!send_.transactionEnded) {
        if (FailOver(text)) return;
        events_.Status(catalogue::StatusFailure, text);
        RaiseLastError(sckTimedout, text);
        if (Rule().transaction) RaiseSendComplete(false);
    }
    events_.ControlState(ControlClosing);
    CloseHere();
}

}  // namespace tolvane
