// What smtpsend learns from the events: the outcome, and when the session is over.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cli/SessionOutcome.h"

namespace tolvane::cli {
namespace {

using Event = std::function<void(SmtpEvents&)>;
Event State(std::int16_t s) { return [s](SmtpEvents& e) { e.ControlState(s); }; }
Event Status(std::int32_t n) { return [n](SmtpEvents& e) { e.Status(n, "text"); }; }
Event Error(std::int32_t n) { return [n](SmtpEvents& e) { e.LastError(n, "text"); }; }
Event Complete(bool ok) { return [ok](SmtpEvents& e) { e.SendComplete(ok); }; }

struct OutcomeCase {
    const char* name;
    std::vector<Event> events;
    bool started, closed, accepted, known;
};

class Outcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcomes, FollowTheStateEvents) {
    SmtpEvents quiet;
    SessionOutcome outcome(quiet);
    for (const auto& event : GetParam().events) event(outcome);
    EXPECT_EQ(outcome.started, GetParam().started);
    EXPECT_EQ(outcome.closed, GetParam().closed);
    EXPECT_EQ(outcome.accepted, GetParam().accepted);
    EXPECT_EQ(outcome.Known(), GetParam().known);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, Outcomes,
    ::testing::Values(
        OutcomeCase{"RefusedRequestNeverStarts", {State(0), Error(1)}, false, false, false, true},
        OutcomeCase{"Delivered",
                    {State(0), State(1), Status(12), State(2), Complete(true), State(6), State(0)},
                    true, true, true, true},
        // A socket error during the request's yields ends the session before Status 12.
        OutcomeCase{"SocketErrorBeforeTheConnectingStatus",
                    {State(0), State(1), Error(10061), State(6), State(0), Status(12)}, true, true, false, true},
        OutcomeCase{"RefusedAndStillOpen", {State(0), State(1), Status(12), State(2), Complete(false)}, true, false,
                    false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::cli
