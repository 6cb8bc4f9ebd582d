// The reply timeout at each step of the dialogue, on the scripted host's timer.
#include "ControlFixture.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

const Lines kClosed{"ControlState 6", "Close", "ControlState 0", "Status 0 \"SMTP session closed\"",
                    "PercentageSent 0"};
const std::string kTimedOut = "\"No reply from the server within the reply timeout\"";

struct TimeoutCase {
    const char* name;
    Lines replies;  // what the server said before it fell silent
    bool transaction;
    bool outcomeKnown = false;
    std::string outcome = "2 10060 \"No reply from the server within the reply timeout\"";
};

class ReplyTimeout : public ControlFixture, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ReplyTimeout, EndsTheSessionAtThatStep) {
    ValidSettings();
    smtp->ReplyTimeout(5);
    smtp->SendMessage();
    socket->DeliverConnected();
    for (const auto& reply : GetParam().replies) socket->DeliverData(reply);
    ASSERT_EQ(host.timerMs, 5000);
    Take();
    host.FireTimer();
    Lines expected;
    if (!GetParam().outcomeKnown) {
        expected = {"Status 9 " + kTimedOut, "LastError 10060 " + kTimedOut};
        if (GetParam().transaction) expected.push_back("SendComplete False");
    }
    expected.insert(expected.end(), kClosed.begin(), kClosed.end());
    expected.push_back("Outcome " + GetParam().outcome);
    EXPECT_EQ(Take(), expected);
    EXPECT_EQ(host.timerMs, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReplyTimeout,
    ::testing::Values(
        TimeoutCase{"Greeting", {}, false}, TimeoutCase{"Helo", {"220 mx\r\n"}, false},
        TimeoutCase{"MailFrom", {"220 mx\r\n", "250 hi\r\n"}, true},
        TimeoutCase{"RcptTo", {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n"}, true},
        TimeoutCase{"Data", {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n"}, true},
        TimeoutCase{"EndOfData", {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"}, true},
        TimeoutCase{"QuitAfterAcceptance",
                    {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"},
                    false,
                    true,
                    "0 250 \"250 queued\\r\\n\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Seconds become milliseconds without overflow: 3,000,000 s is 34 days, not "at once".
TEST_F(ControlFixture, LongReplyTimeoutKeepsItsLength) {
    ValidSettings();
    smtp->ReplyTimeout(3000000);
    smtp->SendMessage();
    socket->DeliverConnected();
    EXPECT_EQ(host.timerMs, 3000000000);
}

TEST_F(ControlFixture, WithoutAReplyTimeoutNoTimerRuns) {
    RunUpToData();
    EXPECT_EQ(host.timerMs, -1);
}

// No reply is awaited while the message data goes out.
TEST_F(ControlFixture, TimerStopsDuringTheMessageData) {
    ValidSettings();
    smtp->ReplyTimeout(5);
    smtp->MessageText(std::string("hello"));
    smtp->SendMessage();
    socket->DeliverConnected();
    for (const char* reply : {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n"}) socket->DeliverData(reply);
    int duringData = 0;
    onEvent = [&](const std::string& event) {
        if (event.starts_with("Status 6 ")) duringData = host.timerMs;
    };
    socket->DeliverData("354 go\r\n");
    EXPECT_EQ(duringData, -1);
    EXPECT_EQ(host.timerMs, 5000);  // armed again for the reply to the message
}

}  // namespace
}  // namespace tolvane
