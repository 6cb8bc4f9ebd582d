// PIPELINING after EHLO: MAIL FROM, every RCPT TO and DATA in one write, the replies taken
// in order with the events of lock-step; a failure inside the batch waits for DATA's reply
// (354: the connection closed without message data; else QUIT); a reply the command it
// answers cannot have breaks the protocol; replies packed into one arrival or split
// anywhere; no pipelining without the offer or after HELO.
#include "Transcript.h"

namespace tolvane {
namespace {

Lines Shown(int status, const std::string& text) {
    return {"ControlState 2", "Status " + std::to_string(status) + " " + QuoteText(text)};
}
Lines Also(Lines lines, const std::string& more) {
    lines.push_back(more);
    return lines;
}

const std::string kOffer = "250-mx\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
const std::string kBatch =
    "Send \"MAIL FROM:<alice@example.org>\\r\\nRCPT TO:<bob@example.org>\\r\\nRCPT TO:<carol@example.org>\\r\\n"
    "RCPT TO:<dave@example.org>\\r\\nDATA\\r\\n\"";
const Step kGreeting =
    ReplyStep("220 mx\r\n", Also(Shown(16, "EHLO testhost.example"), "Send \"EHLO testhost.example\\r\\n\""));
const Step kOffered = ReplyStep(kOffer, Also(Shown(3, "MAIL FROM: <alice@example.org>"), kBatch));
const Lines kRcptBob = Shown(4, "RCPT TO: <bob@example.org>");
const Lines kRcptCarol = Shown(4, "RCPT TO: <carol@example.org>");
const Lines kRcptDave = Shown(4, "RCPT TO: <dave@example.org>");
const Lines kData = Shown(5, "DATA ");
Lines Refused(int code, const std::string& text) {
    return {"ControlState 2", "Status 9 " + QuoteText(text),
            "LastError " + std::to_string(code) + " " + QuoteText(text), "SendComplete False"};
}

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

class Pipelining : public ControlFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Pipelining, FollowsTheTranscript) {
    ValidSettings();
    smtp->ExtendedHello(true);
    smtp->CarbonCopies("carol@example.org");
    smtp->BlindCarbonCopies("dave@example.org");
    smtp->SendMessage();
    socket->DeliverConnected();
    Take();
    RunSteps(*this, *socket, *smtp, GetParam().steps, log);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, Pipelining,
    ::testing::Values(
        Scenario{"AllAccepted",
                 {kGreeting, kOffered, ReplyStep("250 sender ok\r\n", kRcptBob), ReplyStep("250 ok\r\n", kRcptCarol),
                  ReplyStep("250 ok\r\n", kRcptDave), ReplyStep("250 ok\r\n", kData),
                  ReplyStep("354 go\r\n", {"Status 6 \"Sending Message\"", "..."})}},
        // A refused recipient fails the transaction at once; the 354 that follows is answered
        // by closing: no message data and no end-of-data line, so nothing is stored.
        Scenario{
            "RefusedRecipientThen354",
            {kGreeting, kOffered, ReplyStep("250 sender ok\r\n", kRcptBob),
             ReplyStep("550 5.1.1 no such user\r\n", Refused(550, "Requested action not taken: mailbox unavailable")),
             ReplyStep("250 ok\r\n", {}), ReplyStep("250 ok\r\n", {}),
             ReplyStep("354 go\r\n", {"ControlState 6", "Close", "ControlState 0", "Status 0 \"SMTP session closed\"",
                                      "PercentageSent 0", "Outcome 1 550 \"550 5.1.1 no such user\\r\\n\""})}},
        Scenario{
            "RefusedSenderThenQuit",
            {kGreeting, kOffered,
             ReplyStep("553 5.1.8 bad sender\r\n",
                       Refused(553, "Requested action not taken: mailbox name not allowed")),
             ReplyStep("503 5.5.1 need MAIL\r\n", {}), ReplyStep("503 5.5.1 need MAIL\r\n", {}),
             ReplyStep("503 5.5.1 need MAIL\r\n", {}), ReplyStep("503 5.5.1 need RCPT\r\n", {"Send \"QUIT\\r\\n\""})}},
        // Every reply of the batch in one arrival: the same events, in the same order.
        Scenario{"RepliesPackedIntoOneArrival",
                 {kGreeting,
                  kOffered,
                  {"250 a\r\n250 b\r\n250 c\r\n250 d\r\n354 go\r\n",
                   {"SocketState 7",
                    DataLine("250 a\r\n"),
                    "ControlState 2",
                    "Status 4 \"RCPT TO: <bob@example.org>\"",
                    "SocketState 7",
                    DataLine("250 b\r\n"),
                    "ControlState 2",
                    "Status 4 \"RCPT TO: <carol@example.org>\"",
                    "SocketState 7",
                    DataLine("250 c\r\n"),
                    "ControlState 2",
                    "Status 4 \"RCPT TO: <dave@example.org>\"",
                    "SocketState 7",
                    DataLine("250 d\r\n"),
                    "ControlState 2",
                    "Status 5 \"DATA \"",
                    "SocketState 7",
                    DataLine("354 go\r\n"),
                    "Status 6 \"Sending Message\"",
                    "..."}}}},
        // A refusal of the message itself ends the transaction: DATA's reply was the batch's
        // last, and QUIT went with the end of data (below).
        Scenario{"RefusedAfterTheDataQuits",
                 {kGreeting, kOffered, ReplyStep("250 sender ok\r\n", kRcptBob), ReplyStep("250 ok\r\n", kRcptCarol),
                  ReplyStep("250 ok\r\n", kRcptDave), ReplyStep("250 ok\r\n", kData),
                  ReplyStep("354 go\r\n", {"Status 6 \"Sending Message\"", "..."}),
                  ReplyStep("554 5.7.1 rejected\r\n", Refused(554, "Transaction failed"))}},
        // Inside a batch a forward path cannot be tried (DATA has gone): 551 is a refusal, and
        // the rest of the batch is read before the connection ends.
        Scenario{
            "ForwardPathInsideABatchIsARefusal",
            {kGreeting, kOffered, ReplyStep("250 sender ok\r\n", kRcptBob),
             ReplyStep("551 5.1.6 try <bob@other.org>\r\n", Refused(551, "User not local")),
             ReplyStep("250 ok\r\n", {}), ReplyStep("250 ok\r\n", {}),
             ReplyStep("354 go\r\n", {"ControlState 6", "Close", "ControlState 0", "Status 0 \"SMTP session closed\"",
                                      "PercentageSent 0", "Outcome 1 551 \"551 5.1.6 try <bob@other.org>\\r\\n\""})}},
        // The batch's first reply answers MAIL FROM: a 354 there breaks the protocol, and DATA
        // is never sent again.
        Scenario{"ThreeFiftyFourFirstBreaksTheProtocol",
                 {kGreeting, kOffered,
                  ReplyStep("354 go\r\n",
                            {"ControlState 2", "Status 9 \"Server broke the SMTP protocol\"",
                             "LastError 109 \"Server broke the SMTP protocol: reply 354 where 250 was awaited\"",
                             "SendComplete False", "ControlState 6", "Close", "ControlState 0",
                             "Status 0 \"SMTP session closed\"", "PercentageSent 0",
                             "Outcome 2 109 \"Server broke the SMTP protocol: reply 354 where 250 was awaited\""})}},
        // Without the offer the dialogue stays lock-step.
        Scenario{"NotOfferedStaysLockStep",
                 {kGreeting,
                  ReplyStep("250-mx\r\n250 8BITMIME\r\n", Also(Shown(3, "MAIL FROM: <alice@example.org>"),
                                                               "Send \"MAIL FROM:<alice@example.org>\\r\\n\"")),
                  ReplyStep("250 ok\r\n", Also(kRcptBob, "Send \"RCPT TO:<bob@example.org>\\r\\n\""))}}),
    [](const auto& info) { return std::string(info.param.name); });

// On a connection that is not kept, QUIT goes in the same write as the end of data (RFC
// 2920: it may end the group the end of data leads). The message's reply is taken first,
// whatever it is, then QUIT's 221; QUIT is not sent again.
class PipelinedQuit : public ControlFixture, public ::testing::WithParamInterface<Step> {};

TEST_P(PipelinedQuit, GoesWithTheEndOfData) {
    ValidSettings();
    smtp->ExtendedHello(true);
    smtp->SendMessage();
    socket->DeliverConnected();
    Take();
    RunSteps(*this, *socket, *smtp,
             {kGreeting,
              ReplyStep(kOffer,
                        Also(Shown(3, "MAIL FROM: <alice@example.org>"),
                             "Send \"MAIL FROM:<alice@example.org>\\r\\nRCPT TO:<bob@example.org>\\r\\nDATA\\r\\n\"")),
              ReplyStep("250 sender ok\r\n", kRcptBob), ReplyStep("250 ok\r\n", kData)},
             log);
    socket->DeliverData("354 go\r\n");
    const Lines sent = Take();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ((Lines{sent.end() - 2, sent.end()}), (Lines{"Send \"\\r\\n.\\r\\n\"", "Send \"QUIT\\r\\n\""}));
    RunSteps(*this, *socket, *smtp,
             {GetParam(),
              ReplyStep("221 bye\r\n",
                        {"ControlState 6", "Status 9 \"mx.example.org Service closing transmission channel\""}),
              {"<closed>",
               {"SocketState 8", "ControlState 6", "Status 11 \"Closing Connection\"", "Close", "ControlState 0",
                "Status 0 \"SMTP session closed\"", "PercentageSent 0", "..."}}},
             log);
}

INSTANTIATE_TEST_SUITE_P(EndOfData, PipelinedQuit,
                         ::testing::Values(ReplyStep("250 queued\r\n", {"ControlState 6", "Status 7 \"Send Complete\"",
                                                                        "SendComplete True"}),
                                           ReplyStep("554 5.7.1 rejected\r\n", Refused(554, "Transaction failed"))));

}  // namespace
}  // namespace tolvane
