// AllowPartialDelivery, lock-step and pipelined from one table: each refused recipient is
// reported and passed over, the message goes to the accepted ones with its own Outcome kind;
// with none accepted the last refusal ends the send as it would without the setting; a 421
// and a refused MAIL FROM end it at once.
#include "Transcript.h"

namespace tolvane {
namespace {

// A row holds only what lock-step and pipelined runs share: the same replies must give the same
// refusals and the same outcome both ways.
struct Case {
    const char* name;
    const char* mailFrom;
    std::vector<const char*> recipients;  // the replies to RCPT TO bob, carol and dave
    Lines refused;                        // RecipientRefused lines
    // The whole log line, with the word Outcome and its kind, because the test also reads the kind
    // from it to decide whether message data was due.
    std::string outcome;
};

class PartialDelivery : public ControlFixture, public ::testing::WithParamInterface<std::tuple<Case, bool>> {
protected:
    // A row can end the connection before its script is through, so a reply reaches the socket
    // only while the control still reports it connected; the rest of the script is dropped.
    void Deliver(const std::string& reply) {
        if (smtp->WinsockState() == sckConnected) socket->DeliverData(reply);
    }
};

TEST_P(PartialDelivery, RefusedRecipientsArePassedOver) {
    const auto& [c, pipelined] = GetParam();
    ValidSettings();
    smtp->ExtendedHello(true);
    smtp->AllowPartialDelivery(true);
    // The carbon copy and the blind copy make carol and dave the second and third recipients after
    // bob, the order in which a row lists its replies.
    smtp->CarbonCopies("carol@example.org");
    smtp->BlindCarbonCopies("dave@example.org");
    smtp->SendMessage();
    socket->DeliverConnected();
    Deliver("220 mx\r\n");
    Deliver(pipelined ? "250-mx\r\n250 PIPELINING\r\n" : "250 mx\r\n");
    Deliver(c.mailFrom);
    for (const char* reply : c.recipients) Deliver(reply);
    const bool any = std::any_of(c.recipients.begin(), c.recipients.end(), [](const char* r) { return r[0] == '2'; });
    // Pipelined, DATA went out with the recipients, so its reply comes even when none was
    // accepted, here as 554. In lock-step with none accepted, DATA gets no reply and 221 comes
    // next.
    if (pipelined || any) Deliver(any ? "354 go\r\n" : "554 5.5.1 no valid recipients\r\n");
    if (any) Deliver("250 queued\r\n");
    Deliver("221 bye\r\n");
    if (smtp->WinsockState() != sckClosed) socket->DeliverClose();

    Lines refused, outcomes;
    bool data = false;
    for (const std::string& line : log) {
        if (line.starts_with("RecipientRefused ")) refused.push_back(line);
        if (line.starts_with("Outcome ")) outcomes.push_back(line);
        data = data || line == "Status 6 \"Sending Message\"";
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(outcomes, Lines{c.outcome});
    // An accepted recipient alone does not mean message data: in ClosingReplyEndsAtOnce bob's 250
    // makes any true, but carol's 421 ends the send with kind 1, so Status 6 must not appear.
    EXPECT_EQ(data, any && c.outcome.starts_with("Outcome 4 "));
}

const char* kOk = "250 ok\r\n";
const char* kNo = "550 no\r\n";
std::string Refusal(const char* who, const char* reply) {
    return "RecipientRefused " + QuoteText(std::string(who) + "@example.org") + " " + QuoteText(reply);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartialDelivery,
    ::testing::Combine(
        ::testing::Values(
            Case{"OneRefusedAmidTheOthers",
                 kOk,
                 {kOk, kNo, kOk},
                 {Refusal("carol", kNo)},
                 "Outcome 4 250 \"Accepted for 2 of 3 recipients: 250 queued\\r\\n\""},
            Case{"OnlyTheLastAccepted",
                 kOk,
                 {kNo, "450 try later\r\n", kOk},
                 {Refusal("bob", kNo), Refusal("carol", "450 try later\r\n")},
                 "Outcome 4 250 \"Accepted for 1 of 3 recipients: 250 queued\\r\\n\""},
            Case{"NoneAcceptedEndsAsWithoutTheSetting",
                 kOk,
                 {kNo, kNo, "553 last\r\n"},
                 {Refusal("bob", kNo), Refusal("carol", kNo), Refusal("dave", "553 last\r\n")},
                 "Outcome 1 553 \"553 last\\r\\n\""},
            Case{"ClosingReplyEndsAtOnce", kOk, {kOk, "421 closing\r\n"}, {}, "Outcome 1 421 \"421 closing\\r\\n\""},
            Case{"RefusedSenderEndsAtOnce", "553 bad sender\r\n", {}, {}, "Outcome 1 553 \"553 bad sender\\r\\n\""}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Pipelined" : "LockStep");
    });

}  // namespace
}  // namespace tolvane
