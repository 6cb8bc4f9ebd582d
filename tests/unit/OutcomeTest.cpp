// Every send request ends with exactly one Outcome event, after all its other events, when
// the control is ready for the next request: accepted, refused (the server's reply),
// failed (the LastError) or cancelled.
#include <filesystem>
#include <fstream>

#include "Transcript.h"

namespace tolvane {
namespace {

struct OutcomeCase {
    const char* name;
    std::function<void(SmtpControl&)> settings;
    Lines script;  // replies, or "<connected>", "<closed>", "<cancel>", "<reset>", "<timeout>", "<tls failed>"
    std::string outcome;
};

class RequestOutcomes : public ControlFixture, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RequestOutcomes, EndEachRequestOnceAndLast) {
    ValidSettings();
    GetParam().settings(*smtp);
    smtp->SendMessage();
    for (const auto& step : GetParam().script) {
        if (step == "<connected>")
            socket->DeliverConnected();
        else if (step == "<closed>")
            socket->DeliverClose();
        else if (step == "<cancel>")
            smtp->CancelSend();
        else if (step == "<reset>")
            socket->DeliverError(10054, "Connection reset by peer");
        else if (step == "<timeout>")
            host.FireTimer();
        else if (step == "<tls failed>")
            socket->DeliverTlsHandshake(false, "certificate verify failed");
        else
            socket->DeliverData(step);
    }
    const Lines all = Take();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "Outcome " + GetParam().outcome);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.starts_with("Outcome "); }), 1);
}

const auto kAsSet = [](SmtpControl&) {};
const Lines kToData{"<connected>", "220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n"};
Lines Then(Lines first, std::initializer_list<const char*> more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestOutcomes,
    ::testing::Values(
        OutcomeCase{"RefusedBeforeConnecting",
                    [](SmtpControl& s) { s.MessageFrom(" "); },
                    {},
                    "2 1 \"Sender Address Invalid\""},
        OutcomeCase{"Accepted", kAsSet, Then(kToData, {"354 go\r\n", "250 queued\r\n", "221 bye\r\n", "<closed>"}),
                    "0 250 \"250 queued\\r\\n\""},
        // A host that gives up on a server that never closes keeps the acceptance.
        OutcomeCase{"AcceptedThenCancelled", kAsSet, Then(kToData, {"354 go\r\n", "250 queued\r\n", "<cancel>"}),
                    "0 250 \"250 queued\\r\\n\""},
        OutcomeCase{"RecipientRefused",
                    kAsSet,
                    {"<connected>", "220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "550 no such user\r\n", "221 bye\r\n",
                     "<closed>"},
                    "1 550 \"550 no such user\\r\\n\""},
        OutcomeCase{
            "ServerSaysGoodbyeAtOnce", kAsSet, {"<connected>", "221 bye\r\n", "<closed>"}, "1 221 \"221 bye\\r\\n\""},
        OutcomeCase{
            "CancelledWhileConnected", kAsSet, {"<connected>", "220 mx\r\n", "<cancel>"}, "3 4 \"Send Canceled\""},
        OutcomeCase{"ResetDuringTheData", kAsSet, Then(kToData, {"354 go\r\n", "<reset>"}),
                    "2 10054 \"Connection reset by peer\""},
        // The second timeout ends the TLS probe that the silent greeting wait began.
        OutcomeCase{"NoGreetingWithinTheReplyTimeout",
                    [](SmtpControl& s) { s.ReplyTimeout(5); },
                    {"<connected>", "<timeout>", "<timeout>"},
                    "2 10060 \"No reply from the server within the reply timeout\""},
        OutcomeCase{"ServerClosesBeforeAnything",
                    kAsSet,
                    {"<connected>", "<closed>"},
                    "2 105 \"Connection closed by the server\""},
        OutcomeCase{"TlsHandshakeFails",
                    [](SmtpControl& s) { s.SecurityMode(SecurityStartTls); },
                    {"<connected>", "220 mx\r\n", "250-mx\r\n250 STARTTLS\r\n", "220 go\r\n", "<tls failed>"},
                    "2 102 \"TLS handshake failed: certificate verify failed\""},
        OutcomeCase{
            "StartTlsRefused",
            [](SmtpControl& s) { s.SecurityMode(SecurityStartTls); },
            {"<connected>", "220 mx\r\n", "250-mx\r\n250 STARTTLS\r\n", "454 not now\r\n", "221 bye\r\n", "<closed>"},
            "1 454 \"454 not now\\r\\n\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that starts its next request from the Outcome handler hears that request's own
// Outcome too, after it.
TEST_F(ControlFixture, RequestStartedFromTheOutcomeHandlerGetsItsOutcome) {
    int started = 0;
    onEvent = [&](const std::string& event) {
        if (event.starts_with("Outcome ") && started++ < 2) smtp->SendMessage();
    };
    smtp->SendMessage();  // no sender: refused at once, three times
    Lines outcomes;
    for (const auto& line : log)
        if (line.starts_with("Outcome ")) outcomes.push_back(line);
    EXPECT_EQ(outcomes, Lines(3, "Outcome 2 1 \"Sender Address Invalid\""));
}

// A cancel at any point of an attachment's transfer, in either encoding and at any size:
// the request ends cancelled, last, and nothing is sent after the connection closed.
struct CancelPoint {
    const char* name;
    std::string event;  // cancel when this event is raised,
    int percent = 0;    // or at the first PercentageSent of at least this,
    int yield = 0;      // or during this yield of the host
};

class CancelDuringTransfer : public ControlFixture,
                             public ::testing::WithParamInterface<std::tuple<CancelPoint, bool, std::size_t>> {};

TEST_P(CancelDuringTransfer, EndsCancelledWithNothingSentAfterTheClose) {
    const auto& [point, uuencode, bytes] = GetParam();
    std::filesystem::current_path(TestFolder());
    std::ofstream("f.bin", std::ios::binary) << std::string(bytes, 'c');
    bool cancelled = false;
    const auto cancel = [&] {
        if (!std::exchange(cancelled, true)) smtp->CancelSend();
    };
    onEvent = [&](const std::string& event) {
        const bool reached =
            point.percent > 0 && event.starts_with("PercentageSent ") && std::stoi(event.substr(15)) >= point.percent;
        if (event == point.event || reached) cancel();
    };
    if (point.yield > 0) host.OnYield(point.yield, cancel);
    ValidSettings();
    smtp->EncodeType(uuencode ? 1 : 0);
    smtp->AttachFiles(TextArray::FromIndex1({"f.bin"}));
    smtp->SendMessageWithFiles();
    socket->DeliverConnected();
    for (const char* reply : {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"})
        if (!cancelled) socket->DeliverData(reply);
    ASSERT_TRUE(cancelled) << "the point never came";
    const Lines all = Take();
    EXPECT_EQ(all.back(), "Outcome 3 4 \"Send Canceled\"");
    const auto close = std::find(all.begin(), all.end(), "Close");
    ASSERT_NE(close, all.end());
    EXPECT_EQ(std::count_if(close, all.end(), [](const std::string& l) { return l.starts_with("Send "); }), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), "SendComplete True") +
                  std::count(all.begin(), all.end(), "SendComplete False"),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CancelDuringTransfer,
    ::testing::Combine(::testing::Values(CancelPoint{"AtTheFirstFileState", "ControlState 5"},
                                         CancelPoint{"AtFirstProgress", "", 1}, CancelPoint{"AtHalfway", "", 50},
                                         CancelPoint{"AtTheLastProgress", "PercentageSent 100"},
                                         CancelPoint{"InTheFirstLineYield", "", 0, 3},
                                         CancelPoint{"InALaterLineYield", "", 0, 12}),
                       ::testing::Bool(), ::testing::Values(std::size_t{57 * 45}, std::size_t{57 * 45 * 4 + 7})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Uuencode" : "Base64") +
               std::to_string(std::get<2>(info.param));
    });

}  // namespace
}  // namespace tolvane
