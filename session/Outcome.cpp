// What a send request came to: the first thing known to end it (the message accepted, a
// refusing reply, a failure, a cancel) is kept with its connection, and its Outcome event
// is due once the connection is gone (a request refused before connecting: at once). Due
// outcomes are raised when the control's outermost call ends, so that every other event of
// the request comes before: a transfer that a cancel stopped inside a yield still reports.
#include "control/SmtpControl.h"

namespace tolvane {

// A request is on the connection and nothing has ended it yet.
bool SmtpControl::RequestPending() const {
    return Dialogue() != DialogueState::None && connection_.request && !send_.outcome;
}

void SmtpControl::Settle(std::int32_t kind, std::int32_t number, const std::string& text) {
    if (RequestPending()) send_.outcome = RequestOutcome{kind, number, text};
}

// What the connection's request has come to; nothing known yet means the server closed it.
RequestOutcome SmtpControl::OutcomeSoFar() const {
    return send_.outcome.value_or(
        RequestOutcome{OutcomeFailed, catalogue::kConnectionClosedNumber, std::string(catalogue::kConnectionClosed)});
}

// The request has ended: its added parts go (a message being composed keeps its own copy).
void SmtpControl::RaiseOutcome(const RequestOutcome& outcome) {
    send_.parts = AddedParts();
    outcomes_.push_back(outcome);
}

// An Outcome handler may start the next request, whose own outcome may then be due too; a
// request made ahead starts once the outcomes before it are raised.
void SmtpControl::RaiseOutcomes() {
    while (!destroyed_) {
        if (outcomes_.empty()) {
            if (StartNextRequest()) continue;
            return;
        }
        const RequestOutcome outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
        events_.Outcome(outcome.kind, outcome.number, outcome.text);
    }
}

}  // namespace tolvane
