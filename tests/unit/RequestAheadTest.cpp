// A request made ahead on a kept connection: its MAIL FROM, RCPT TO and DATA in the same
// write as the previous message's end of data when the server offered PIPELINING, its events
// after the previous Outcome as in lock-step; the previous message's failure, the next one's
// refusals, a close or a cancel in between; without PIPELINING it follows the Outcome.
#include <algorithm>

#include "Transcript.h"

namespace tolvane {
namespace {

class RequestAhead : public ControlFixture {
protected:
    void SetUp() override {
        ValidSettings();
        smtp->KeepConnection(30);
        smtp->MessageText(std::string("Hi"));
    }
    // The first message up to its 354 (over EHLO with PIPELINING when `pipelining`), with the
    // second request (to carol) made ahead once the first is connecting.
    void FirstWithSecondAhead(bool pipelining) {
        smtp->ExtendedHello(pipelining);
        smtp->SendMessage();
        smtp->MessageTo("carol@example.org");
        smtp->SendMessage();
        socket->DeliverConnected();
        if (pipelining) {
            socket->DeliverData("220 mx\r\n");
            socket->DeliverData("250-mx\r\n250 PIPELINING\r\n");
            socket->DeliverData("250 sender ok\r\n250 rcpt ok\r\n");
        } else {
            for (const char* reply : {"220 mx\r\n", "250 hello\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n"})
                socket->DeliverData(reply);
        }
        Take();
    }
};

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
Lines Reply(const std::string& text) { return {"SocketState 7", DataLine(text)}; }
Lines Refusal(int code, const std::string& text) {
    return {"ControlState 2", "Status 9 " + QuoteText(text),
            "LastError " + std::to_string(code) + " " + QuoteText(text), "SendComplete False"};
}
Lines KeptWith(const std::string& outcome) { return {"ControlState 7", "PercentageSent 0", outcome}; }
Lines Closed(const std::string& outcome) {
    return {"ControlState 6",   "Close", "ControlState 0", "Status 0 \"SMTP session closed\"",
            "PercentageSent 0", outcome};
}

const std::string kQueued1 = "250 queued as 1\r\n";
const Lines kFirstAccepted = Join({Reply(kQueued1),
                                   {"Status 7 \"Send Complete\"", "SendComplete True"},
                                   KeptWith("Outcome 0 250 \"250 queued as 1\\r\\n\"")});
const Lines kSecondTakesUp = {"PercentageSent 0", "ControlState 0", "ControlState 2",
                              "Status 3 \"MAIL FROM: <alice@example.org>\""};
const Lines kRcptCarol = {"ControlState 2", "Status 4 \"RCPT TO: <carol@example.org>\""};
const Lines kData = {"ControlState 2", "Status 5 \"DATA \""};
const Lines kSecondMessage = Join({Reply("354 go\r\n"), {"Status 6 \"Sending Message\"", "..."}});
const Lines kConnectsAfresh = {"PercentageSent 0", "ControlState 0", "Connect mx.example.org:25", "ControlState 1",
                               "Status 12 \"Attempting to connect to mx.example.org\""};
const std::string kRefusedUser = "550 5.1.1 no such user\r\n";
const std::string kMailbox = "Requested action not taken: mailbox unavailable";

struct AheadCase {
    const char* name;
    bool pipelining;
    std::string replies;  // to the first message's end of data and what followed it; "<closed>": a close
    Lines expected;
    Lines third;  // a third request, made afterwards: RSET first, MAIL FROM, or a new connection
};

class Ahead : public RequestAhead, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(Ahead, FollowsTheTranscript) {
    const AheadCase& c = GetParam();
    FirstWithSecondAhead(c.pipelining);
    socket->DeliverData("354 go\r\n");
    const Lines sent = Take();
    const Lines end = {"Send \"\\r\\n.\\r\\n\"",
                       "Send \"MAIL FROM:<alice@example.org>\\r\\nRCPT TO:<carol@example.org>\\r\\nDATA\\r\\n\""};
    ASSERT_GE(sent.size(), 2u);
    if (c.pipelining) {
        EXPECT_EQ(Lines(sent.end() - 2, sent.end()), end) << "the batch in the end of data's write";
    } else {
        EXPECT_EQ(sent.back(), end.front()) << "lock-step: the end of data alone";
    }
    RunSteps(*this, *socket, *smtp, {{c.replies, c.expected}}, log);
    Take();
    smtp->MessageTo("erin@example.org");
    smtp->SendMessage();
    Lines third = Take();
    if (!c.third.empty() && third.size() > c.third.size()) third.resize(c.third.size());
    EXPECT_EQ(third, c.third) << "the third request";
    if (c.third.empty()) {
        EXPECT_EQ(S::EnvelopeTo(state()), "carol@example.org") << "the second keeps its settings";
    }
}

const Lines kThirdAfterRset = {"PercentageSent 0", "ControlState 0", "ControlState 2", "Send \"RSET\\r\\n\""};
// The second message under way: the third is made ahead, with no event yet.
const Lines kThirdAhead = {};

INSTANTIATE_TEST_SUITE_P(
    Transcripts, Ahead,
    ::testing::Values(
        AheadCase{"BothAccepted", true, kQueued1 + "250 sender ok\r\n250 rcpt ok\r\n354 go\r\n",
                  Join({kFirstAccepted, kSecondTakesUp, Reply("250 sender ok\r\n"), kRcptCarol,
                        Reply("250 rcpt ok\r\n"), kData, kSecondMessage}),
                  kThirdAhead},
        // The server's transaction ends with its reply to the end of data, whatever it is: the
        // second message's commands stand, with no RSET.
        AheadCase{"FirstRefusedAtItsEnd", true, "554 5.7.1 rejected\r\n250 sender ok\r\n250 rcpt ok\r\n354 go\r\n",
                  Join({Reply("554 5.7.1 rejected\r\n"), Refusal(554, "Transaction failed"),
                        KeptWith("Outcome 1 554 \"554 5.7.1 rejected\\r\\n\""), kSecondTakesUp,
                        Reply("250 sender ok\r\n"), kRcptCarol, Reply("250 rcpt ok\r\n"), kData, kSecondMessage}),
                  kThirdAhead},
        AheadCase{"SecondMailRefused", true,
                  kQueued1 + "550 5.7.1 sender refused\r\n503 5.5.1 no sender\r\n503 5.5.1 no sender\r\n",
                  Join({kFirstAccepted, kSecondTakesUp, Reply("550 5.7.1 sender refused\r\n"), Refusal(550, kMailbox),
                        Reply("503 5.5.1 no sender\r\n"), Reply("503 5.5.1 no sender\r\n"),
                        KeptWith("Outcome 1 550 \"550 5.7.1 sender refused\\r\\n\"")}),
                  kThirdAfterRset},
        AheadCase{"SecondRecipientRefused", true,
                  kQueued1 + "250 sender ok\r\n" + kRefusedUser + "554 5.5.1 no valid recipients\r\n",
                  Join({kFirstAccepted, kSecondTakesUp, Reply("250 sender ok\r\n"), kRcptCarol, Reply(kRefusedUser),
                        Refusal(550, kMailbox), Reply("554 5.5.1 no valid recipients\r\n"),
                        KeptWith("Outcome 1 550 \"550 5.1.1 no such user\\r\\n\"")}),
                  kThirdAfterRset},
        // DATA answered 354 after the refusal: closed without data, as any batch.
        AheadCase{"SecondRecipientRefusedAndData354", true,
                  kQueued1 + "250 sender ok\r\n" + kRefusedUser + "354 go\r\n",
                  Join({kFirstAccepted, kSecondTakesUp, Reply("250 sender ok\r\n"), kRcptCarol, Reply(kRefusedUser),
                        Refusal(550, kMailbox), Reply("354 go\r\n"),
                        Closed("Outcome 1 550 \"550 5.1.1 no such user\\r\\n\"")}),
                  kConnectsAfresh},
        // The connection ends before the first message's reply: the second starts afresh.
        AheadCase{"ClosedBetween",
                  true,
                  "<closed>",
                  {"SocketState 8", "Status 9 \"Connection closed by the server\"",
                   "LastError 105 \"Connection closed by the server\"", "SendComplete False", "ControlState 6",
                   "Status 11 \"Closing Connection\"", "Close", "ControlState 0", "Status 0 \"SMTP session closed\"",
                   "PercentageSent 0", "Outcome 2 105 \"Connection closed by the server\"", "PercentageSent 0",
                   "ControlState 0", "Connect mx.example.org:25", "ControlState 1",
                   "Status 12 \"Attempting to connect to mx.example.org\""},
                  kThirdAhead},
        // A cancel ends the first message; the second then starts afresh.
        AheadCase{
            "CancelledBetween", true, "<cancel>",
            Join({{"Close", "Status 0 \"SMTP session closed\"", "Outcome 3 4 \"Send Canceled\""}, kConnectsAfresh}),
            kThirdAhead},
        // Without PIPELINING the second request takes the connection up after the Outcome.
        AheadCase{"LockStep", false, kQueued1,
                  Join({kFirstAccepted, kSecondTakesUp, {"Send \"MAIL FROM:<alice@example.org>\\r\\n\""}}),
                  kThirdAhead}),
    [](const auto& info) { return std::string(info.param.name); });

// CloseConnection once the second request's commands have gone: the second goes on over the
// connection (a QUIT now would be read as its message data), and QUIT follows it, in the
// same write as its end of data (the connection is no longer kept), once.
TEST_F(RequestAhead, CloseConnectionQuitsAfterTheRequestAlreadySent) {
    FirstWithSecondAhead(true);
    socket->DeliverData("354 go\r\n");
    smtp->CloseConnection();
    Take();
    const std::string quit = "Send \"QUIT\\r\\n\"";
    socket->DeliverData(kQueued1 + "250 sender ok\r\n250 rcpt ok\r\n354 go\r\n");
    Lines lines = Take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Status 6 \"Sending Message\""), 1) << "the second message";
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ((Lines{lines.end() - 2, lines.end()}), (Lines{"Send \"\\r\\n.\\r\\n\"", quit}));
    socket->DeliverData("250 queued as 2\r\n");
    lines = Take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), quit), 0);
}

}  // namespace
}  // namespace tolvane
