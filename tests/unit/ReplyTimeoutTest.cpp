// The timeouts at each step of the dialogue, on the scripted host's timer.
#include <fstream>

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
    bool probes = false;  // silent from the start: a TLS probe first (WrongTlsModeTest), here unanswered
};

class ReplyTimeout : public ControlFixture, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ReplyTimeout, EndsTheSessionAtThatStep) {
    ValidSettings();
    smtp->ReplyTimeout(5);
    smtp->SendMessage();
    socket->DeliverConnected();
    for (const auto& reply : GetParam().replies) socket->DeliverData(reply);
    ASSERT_EQ(host.TimerMs(), 5000);
    Take();
    host.FireTimer();
    if (GetParam().probes) {
        ASSERT_EQ(Take(), Lines{"StartTls mx.example.org unverified"});
        ASSERT_EQ(host.TimerMs(), 3000);
        host.FireTimer();
    }
    Lines expected;
    if (!GetParam().outcomeKnown) {
        expected = {"Status 9 " + kTimedOut, "LastError 10060 " + kTimedOut};
        if (GetParam().transaction) expected.push_back("SendComplete False");
    }
    expected.insert(expected.end(), kClosed.begin(), kClosed.end());
    expected.push_back("Outcome " + GetParam().outcome);
    EXPECT_EQ(Take(), expected);
    EXPECT_EQ(host.TimerMs(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReplyTimeout,
    ::testing::Values(
        TimeoutCase{.name = "Greeting", .replies = {}, .transaction = false, .probes = true},
        TimeoutCase{"Helo", {"220 mx\r\n"}, false}, TimeoutCase{"MailFrom", {"220 mx\r\n", "250 hi\r\n"}, true},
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
    EXPECT_EQ(host.TimerMs(), 3000000000);
}

// Without a setting each wait has RFC 5321's time (4.5.3.2), and each has a setting of its
// own; 0 waits for ever.
struct WaitCase {
    const char* name;
    std::function<void(SmtpControl&, std::int32_t)> set;
    Lines replies;  // up to the wait
    std::int64_t defaultMs;
    bool connected = true;
};

class Waits : public ControlFixture, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(Waits, HaveTheirDefaultTheirSettingAndZeroWaits) {
    for (const std::int32_t seconds : {-1, 7, 0}) {
        Recreate();
        ValidSettings();
        smtp->MessageText(std::string("hello"));
        if (seconds >= 0) GetParam().set(*smtp, seconds);
        smtp->SendMessage();
        if (GetParam().connected) socket->DeliverConnected();
        for (const auto& reply : GetParam().replies) socket->DeliverData(reply);
        const std::int64_t expected = seconds < 0 ? GetParam().defaultMs : seconds == 0 ? -1 : seconds * 1000;
        EXPECT_EQ(host.TimerMs(), expected) << seconds;
    }
}

const Lines kToData{"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n"};
INSTANTIATE_TEST_SUITE_P(
    Steps, Waits,
    ::testing::Values(
        WaitCase{"Connecting", [](SmtpControl& s, std::int32_t v) { s.ConnectTimeout(v); }, {}, 300000, false},
        WaitCase{"Greeting", [](SmtpControl& s, std::int32_t v) { s.ConnectTimeout(v); }, {}, 300000},
        WaitCase{"Helo", [](SmtpControl& s, std::int32_t v) { s.CommandTimeout(v); }, {"220 mx\r\n"}, 300000},
        WaitCase{"RcptTo",
                 [](SmtpControl& s, std::int32_t v) { s.CommandTimeout(v); },
                 {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n"},
                 300000},
        WaitCase{"Data", [](SmtpControl& s, std::int32_t v) { s.DataTimeout(v); }, kToData, 120000},
        WaitCase{"EndOfData",
                 [](SmtpControl& s, std::int32_t v) { s.EndOfDataTimeout(v); },
                 {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"},
                 600000}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that never completes the connection (its accept queue full) is given up after
// the connect timeout, as a reply that never comes is.
TEST_F(ControlFixture, ConnectingLongerThanTheConnectTimeoutFails) {
    ValidSettings();
    smtp->ConnectTimeout(2);
    smtp->SendMessage();
    Take();
    ASSERT_EQ(host.TimerMs(), 2000);
    host.FireTimer();
    const std::string text = "\"No connection to the server within the connect timeout\"";
    EXPECT_EQ(Take(), (Lines{"Status 9 " + text, "LastError 10060 " + text, "ControlState 6", "Close", "ControlState 0",
                             "Status 0 \"SMTP session closed\"", "PercentageSent 0", "Outcome 2 10060 " + text}));
}

// While the message data goes out, the data block's wait runs, and starts again at each
// write that completes; a server that takes nothing for that long ends the transaction.
TEST_F(ControlFixture, DataBlockWaitStartsAgainAtEachWrite) {
    std::filesystem::current_path(TestFolder());
    std::ofstream("f.bin", std::ios::binary) << std::string(57 * 200, 'd');
    ValidSettings();
    smtp->DataBlockTimeout(9);
    smtp->AttachFiles(TextArray::FromIndex1({"f.bin"}));
    socket->ManualWrites(true);
    std::vector<std::int64_t> seen;
    host.OnYield(40, [&] {
        const std::size_t starts = host.TimerStarts();
        socket->CompleteWrites(1);
        seen = {host.TimerMs(), static_cast<std::int64_t>(host.TimerStarts() - starts)};
    });
    host.OnYield(60, [&] { host.FireTimer(); });
    smtp->SendMessageWithFiles();
    socket->DeliverConnected();
    for (const char* reply : {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) {
        socket->CompleteWrites(socket->PendingWrites());
        socket->DeliverData(reply);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{9000, 1}));
    const std::string text = "\"The server took no message data within the data block timeout\"";
    EXPECT_NE(std::find(log.begin(), log.end(), "LastError 10060 " + text), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "SendComplete False"), log.end());
}

}  // namespace
}  // namespace tolvane
