// The connected, closed, error and progress handlers and their event orders.
#include "ControlFixture.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

class SocketEvents : public ControlFixture {
protected:
    SocketEvents() {
        ValidSettings();
        smtp->SendMessage();
        Take();
    }
};

TEST_F(SocketEvents, ConnectedReportsServerThenStates) {
    socket->DeliverConnected();
    EXPECT_EQ(Take(), (Lines{"Status 1 \"Connected to mx.example.org\"", "SocketState 7", "ControlState 2"}));
}

TEST_F(SocketEvents, RefusedConnectionEndsWithoutSendComplete) {
    socket->DeliverError(10061, "Connection refused");
    EXPECT_EQ(Take(),
              (Lines{"LastError 10061 \"Connection refused\"", "SocketState 9", "ControlState 6", "Close",
                     "ControlState 0", "SocketState 0", "PercentageSent 0", "Outcome 2 10061 \"Connection refused\""}));
}

TEST_F(SocketEvents, ErrorNumberIsWidenedWithItsSign) {
    socket->DeliverError(static_cast<std::int16_t>(-25530), "bad state");
    EXPECT_EQ(Take().front(), "LastError -25530 \"bad state\"");
}

// Closed before the greeting: the request failed, and the host hears it on the classic
// events too.
TEST_F(SocketEvents, PeerCloseEmptiesListAndPercentages) {
    socket->DeliverConnected();
    Take();
    socket->DeliverClose();
    EXPECT_EQ(Take(),
              (Lines{"SocketState 8", "Status 9 \"Connection closed by the server\"",
                     "LastError 105 \"Connection closed by the server\"", "SendComplete False", "ControlState 6",
                     "Status 11 \"Closing Connection\"", "Close", "ControlState 0", "Status 0 \"SMTP session closed\"",
                     "PercentageSent 0", "Outcome 2 105 \"Connection closed by the server\""}));
    EXPECT_EQ(S::Attachments(state()), Lines{""});
    EXPECT_EQ(S::CurrentPercentage(state()), 0);
}

TEST_F(SocketEvents, SendCompleteReportsOnlyTheState) {
    socket->SetState(sckConnected);
    socket->DeliverSendComplete();
    EXPECT_EQ(Take(), Lines{"SocketState 7"});
}

struct ProgressCase {
    const char* name;
    std::vector<std::pair<std::int32_t, std::int32_t>> progress;  // (sent, remaining)
    Lines percentages;
};

class Progress : public ControlFixture, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, RisesAreReportedWhileMessageDataIsSent) {
    RunUpToData();
    socket->DeliverData("354 go ahead\r\n");
    socket->SetState(sckConnected);
    Take();
    for (const auto& [sent, remaining] : GetParam().progress) socket->DeliverProgress(sent, remaining);
    Lines percentages;
    for (const auto& line : Take())
        if (line.starts_with("PercentageSent")) percentages.push_back(line);
    EXPECT_EQ(percentages, GetParam().percentages);
}

INSTANTIATE_TEST_SUITE_P(
    Rounding, Progress,
    ::testing::Values(
        ProgressCase{"QuarterThenAll", {{50, 150}, {200, 0}}, {"PercentageSent 25", "PercentageSent 100"}},
        ProgressCase{"HalfRoundsDownToEven", {{1, 7}}, {"PercentageSent 12"}},
        ProgressCase{"HalfRoundsUpToEven", {{7, 1}}, {"PercentageSent 88"}},
        ProgressCase{"EqualValueOnce", {{1, 3}, {2, 6}}, {"PercentageSent 25"}},
        ProgressCase{"FallIsNotReported", {{3, 1}, {1, 3}, {2, 2}}, {"PercentageSent 75", "PercentageSent 50"}},
        ProgressCase{"ZeroTotalSkipped", {{0, 0}}, {}},
        ProgressCase{"BeyondThirtyTwoBits", {{2000000000, 2000000000}}, {"PercentageSent 50"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketEvents, NoProgressBeforeTheMessageData) {
    socket->DeliverConnected();
    Take();
    socket->DeliverProgress(50, 50);
    EXPECT_EQ(Take(), Lines{"SocketState 7"});
}

}  // namespace
}  // namespace tolvane
