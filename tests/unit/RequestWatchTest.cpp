// What a caller waiting for one request learns from the events: whether the result is known
// (the grace period for a server that never closes), the first LastError, and the request's
// end from its Outcome event.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/RequestWatch.h"

namespace tolvane {
namespace {

using Event = std::function<void(SmtpEvents&)>;
Event State(std::int16_t s) {
    return [s](SmtpEvents& e) { e.ControlState(s); };
}
Event Error(std::int32_t n) {
    return [n](SmtpEvents& e) { e.LastError(n, "text"); };
}
Event Complete(bool ok) {
    return [ok](SmtpEvents& e) { e.SendComplete(ok); };
}
Event Ends(std::int32_t kind) {
    return [kind](SmtpEvents& e) { e.Outcome(kind, 0, ""); };
}

struct OutcomeCase {
    const char* name;
    std::vector<Event> events;
    bool known, ended;
    std::int32_t outcome;
};

class Outcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcomes, FollowTheEvents) {
    RequestWatch outcome(nullptr);
    for (const auto& event : GetParam().events) event(outcome);
    EXPECT_EQ(outcome.Known(), GetParam().known);
    EXPECT_EQ(outcome.ended, GetParam().ended);
    EXPECT_EQ(outcome.outcome, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, Outcomes,
    ::testing::Values(
        OutcomeCase{"RefusedRequest", {State(0), Error(1), Ends(OutcomeFailed)}, true, true, OutcomeFailed},
        OutcomeCase{"DeliveredAndClosed",
                    {State(1), Complete(true), State(0), Ends(OutcomeAccepted)},
                    true,
                    true,
                    OutcomeAccepted},
        // Offline again is not the end: the Outcome is.
        OutcomeCase{"OfflineWithoutOutcome", {State(1), State(0)}, false, false, OutcomeFailed},
        OutcomeCase{"RefusedAndStillOpen", {State(1), Complete(false)}, true, false, OutcomeFailed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
