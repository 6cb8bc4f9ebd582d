// Replies are dispatched by the rule of the state that awaits them: a reply that answers no
// command (it began before the command was written, or the state awaits nothing) is shown
// and changes nothing; the reply that answers a command must be one its state names, or the
// protocol is broken; a reply acts the same however its bytes are split; and nothing of one
// connection (TLS, capabilities) reaches the next.
#include "Transcript.h"

namespace tolvane {
namespace {

const std::vector<std::string> kPlain{"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n"};

struct StrayCase {
    const char* name;
    std::function<void(SmtpControl&)> settings;
    Lines before;  // the replies (or "<tls>") that lead to the state
    std::vector<std::string> strays;
};

class Stray : public ControlFixture, public ::testing::WithParamInterface<StrayCase> {};

// Writes complete only when the test says: the command the state awaits a reply to has not
// left the socket when the strays arrive.
TEST_P(Stray, RepliesThatAnswerNoCommandAreOnlyShown) {
    ValidSettings();
    GetParam().settings(*smtp);
    socket->ManualWrites(true);
    smtp->SendMessage();
    socket->DeliverConnected();
    for (const auto& step : GetParam().before) {
        socket->CompleteWrites(socket->PendingWrites());
        step == "<tls>" ? socket->DeliverTlsHandshake(true) : socket->DeliverData(step);
    }
    for (const auto& stray : GetParam().strays) {
        Take();
        const std::size_t sends = socket->Sends().size();
        socket->DeliverData(stray);
        EXPECT_EQ(Take(), (Lines{"SocketState 7", "DataReturn " + QuoteText(stray)})) << stray;
        EXPECT_EQ(socket->Sends().size(), sends) << stray;
    }
}

const auto kNone = [](SmtpControl&) {};
const auto kStartTlsAuth = [](SmtpControl& s) {
    s.SecurityMode(SecurityStartTls);
    s.UserName("alice");
    s.Password("s3cret");
};
const Lines kToAuth{"220 mx\r\n", "250-mx\r\n250 STARTTLS\r\n", "220 go\r\n", "<tls>"};
Lines Then(Lines first, const std::string& more) {
    first.push_back(more);
    return first;
}

INSTANTIATE_TEST_SUITE_P(
    States, Stray,
    ::testing::Values(
        StrayCase{
            "Helo", kNone, {"220 mx\r\n"}, {"220 again\r\n", "354 x\r\n", "334 x\r\n", "250 early\r\n", "abc\r\n"}},
        StrayCase{"MailFrom", kNone, {"220 mx\r\n", "250 hi\r\n"}, {"220 x\r\n", "354 x\r\n", "550 early\r\n"}},
        StrayCase{"LastRecipient", kNone, {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n"}, {"220 x\r\n", "250 early\r\n"}},
        StrayCase{"Data", kNone, kPlain, {"220 x\r\n", "250 x\r\n", "354 early\r\n"}},
        StrayCase{"Quit", kNone, {"220 mx\r\n", "550 no\r\n"}, {"250 x\r\n", "354 x\r\n", "550 x\r\n"}},
        StrayCase{"Ehlo", kStartTlsAuth, {"220 mx\r\n"}, {"220 x\r\n", "354 x\r\n", "250 early\r\n"}},
        StrayCase{"StartTlsHandshake",
                  kStartTlsAuth,
                  {"220 mx\r\n", "250-mx\r\n250 STARTTLS\r\n", "220 go\r\n"},
                  {"250 x\r\n", "550 x\r\n", "221 x\r\n", "abc\r\n"}},
        StrayCase{"AuthPlain",
                  kStartTlsAuth,
                  Then(kToAuth, "250-mx\r\n250 AUTH PLAIN\r\n"),
                  {"334 x\r\n", "250 x\r\n", "235 early\r\n"}},
        StrayCase{"AuthLogin",
                  kStartTlsAuth,
                  Then(kToAuth, "250-mx\r\n250 AUTH LOGIN\r\n"),
                  {"235 x\r\n", "250 x\r\n", "334 early\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply that answers the awaited command must be one its state can take: a positive
// code it cannot (both sides would wait for each other) or a line that is no reply ends the
// request as a protocol failure, and the connection is closed at once.
struct UnawaitedCase {
    const char* name;
    std::function<void(SmtpControl&)> settings;
    Lines before;
    std::string reply, detail;
};

class Unawaited : public ControlFixture, public ::testing::WithParamInterface<UnawaitedCase> {};

TEST_P(Unawaited, ReplyEndsTheRequestAsAProtocolFailure) {
    ValidSettings();
    GetParam().settings(*smtp);
    smtp->SendMessage();
    socket->DeliverConnected();
    for (const auto& step : GetParam().before)
        step == "<tls>" ? socket->DeliverTlsHandshake(true) : socket->DeliverData(step);
    Take();
    const std::size_t sends = socket->Sends().size();
    socket->DeliverData(GetParam().reply);
    const std::string error = QuoteText("Server broke the SMTP protocol: " + GetParam().detail);
    EXPECT_EQ(Take(), (Lines{"SocketState 7", "DataReturn " + QuoteText(GetParam().reply), "ControlState 2",
                             "Status 9 \"Server broke the SMTP protocol\"", "LastError 109 " + error,
                             "SendComplete False", "ControlState 6", "Close", "ControlState 0",
                             "Status 0 \"SMTP session closed\"", "PercentageSent 0", "Outcome 2 109 " + error}));
    EXPECT_EQ(socket->Sends().size(), sends);
}

const std::string kNotAReply = "not an SMTP reply";
INSTANTIATE_TEST_SUITE_P(
    States, Unawaited,
    ::testing::Values(
        UnawaitedCase{"GreetingAnswered250", kNone, {}, "250 early\r\n", "reply 250 where 220 was awaited"},
        UnawaitedCase{"GreetingNotAReply", kNone, {}, "hello\r\n", kNotAReply},
        UnawaitedCase{"Helo220", kNone, {"220 mx\r\n"}, "220 again\r\n", "reply 220 where 250 was awaited"},
        UnawaitedCase{"Helo354", kNone, {"220 mx\r\n"}, "354 x\r\n", "reply 354 where 250 was awaited"},
        UnawaitedCase{
            "MailFrom251", kNone, {"220 mx\r\n", "250 hi\r\n"}, "251 x\r\n", "reply 251 where 250 was awaited"},
        UnawaitedCase{"MailFromEmptyLine", kNone, {"220 mx\r\n", "250 hi\r\n"}, "\r\n", kNotAReply},
        UnawaitedCase{"Recipient354",
                      kNone,
                      {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n"},
                      "354 x\r\n",
                      "reply 354 where 250 or 251 was awaited"},
        UnawaitedCase{"Data250", kNone, kPlain, "250 x\r\n", "reply 250 where 354 was awaited"},
        UnawaitedCase{"Data3540", kNone, kPlain, "3540 go\r\n", kNotAReply},
        UnawaitedCase{"DataBelowTwoHundred", kNone, kPlain, "099 x\r\n", kNotAReply},
        UnawaitedCase{"DataEightBitBytes", kNone, kPlain, "\xE4\xF6\xFC\r\n", kNotAReply},
        UnawaitedCase{"DataCodesDiffer", kNone, kPlain, "354-go\r\n250 x\r\n", kNotAReply},
        UnawaitedCase{"Ehlo220", kStartTlsAuth, {"220 mx\r\n"}, "220 x\r\n", "reply 220 where 250 was awaited"},
        UnawaitedCase{"AuthPlain334", kStartTlsAuth, Then(kToAuth, "250-mx\r\n250 AUTH PLAIN\r\n"), "334 x\r\n",
                      "reply 334 where 235 was awaited"},
        UnawaitedCase{"AuthLoginNotAReply", kStartTlsAuth, Then(kToAuth, "250-mx\r\n250 AUTH LOGIN\r\n"), "abc x\r\n",
                      kNotAReply}),
    [](const auto& info) { return std::string(info.param.name); });

// Each reply of a whole session, split at every point into two arrivals, acts exactly as
// when it arrives whole.
TEST(SplitReplies, ActAsWholeAtEverySplitPoint) {
    const std::vector<std::string> session{
        "220-mx first\r\n220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "251 fwd\r\n", "250 ok\r\n", "354 go\r\n",
        "250-queued\r\n250 as 1\r\n", "221 bye\r\n"};
    struct Fixture : ControlFixture {
        void TestBody() override {}
    };
    const auto run = [&](std::size_t split, std::size_t at) {
        Fixture f;
        f.ValidSettings();
        f.smtp->CarbonCopies("c@x");
        f.smtp->SendMessage();
        f.socket->DeliverConnected();
        for (std::size_t i = 0; i < session.size(); ++i) {
            if (i != split) {
                f.socket->DeliverData(session[i]);
                continue;
            }
            f.socket->DeliverData(session[i].substr(0, at));
            f.socket->DeliverData(session[i].substr(at));
        }
        f.socket->DeliverClose();
        return f.Take();
    };
    const Lines whole = run(session.size(), 0);
    ASSERT_NE(std::find(whole.begin(), whole.end(), "SendComplete True"), whole.end());
    for (std::size_t split = 0; split < session.size(); ++split)
        for (std::size_t at = 1; at < session[split].size(); ++at)
            EXPECT_EQ(run(split, at), whole) << "reply " << split << " split at " << at;
}

// TLS belongs to one connection: the second send with STARTTLS required negotiates it again
// before any AUTH, and a later send without TLS speaks plain HELO.
TEST_F(ControlFixture, EachConnectionSecuresItselfAfresh) {
    const auto secureSession = [&] {
        smtp->SendMessage();
        socket->DeliverConnected();
        for (const char* reply : {"220 mx\r\n", "250-mx\r\n250 STARTTLS\r\n", "220 go\r\n"}) socket->DeliverData(reply);
        socket->DeliverTlsHandshake(true);
        for (const char* reply : {"250-mx\r\n250 AUTH PLAIN\r\n", "235 ok\r\n", "250 ok\r\n", "250 ok\r\n",
                                  "354 go\r\n", "250 queued\r\n", "221 bye\r\n"})
            socket->DeliverData(reply);
        socket->DeliverClose();
    };
    ValidSettings();
    smtp->SecurityMode(SecurityStartTls);
    smtp->UserName("alice");
    smtp->Password("s3cret");
    secureSession();
    ASSERT_EQ(Take().back(), "Outcome 0 250 \"250 queued\\r\\n\"");
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    Take();
    socket->DeliverData("250-mx\r\n250 STARTTLS\r\n250 AUTH PLAIN\r\n");
    EXPECT_EQ(socket->Sends().back(), "STARTTLS\r\n");
    socket->DeliverClose();

    smtp->SecurityMode(SecurityNone);
    smtp->UserName("");
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    EXPECT_EQ(socket->Sends().back(), "HELO testhost.example\r\n");
}

}  // namespace
}  // namespace tolvane
