// Replies are dispatched by the state that awaits them: in every state, the replies it does
// not await are shown and change nothing; a reply acts the same however its bytes are split;
// and nothing of one connection (TLS, capabilities) reaches the next.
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

TEST_P(Stray, RepliesTheStateDoesNotAwaitAreOnlyShown) {
    ValidSettings();
    GetParam().settings(*smtp);
    smtp->SendMessage();
    socket->DeliverConnected();
    for (const auto& step : GetParam().before)
        step == "<tls>" ? socket->DeliverTlsHandshake(true) : socket->DeliverData(step);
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
        StrayCase{"Greeting", kNone, {}, {"250 early\r\n", "354 early\r\n", "334 x\r\n", "235 x\r\n"}},
        StrayCase{"Helo", kNone, {"220 mx\r\n"}, {"220 again\r\n", "354 x\r\n", "334 x\r\n", "235 x\r\n", "251 x\r\n"}},
        StrayCase{"MailFrom", kNone, {"220 mx\r\n", "250 hi\r\n"}, {"220 x\r\n", "354 x\r\n", "251 x\r\n"}},
        StrayCase{"LastRecipient", kNone, {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n"}, {"220 x\r\n", "354 x\r\n"}},
        StrayCase{"Data", kNone, kPlain, {"220 x\r\n", "250 x\r\n", "251 x\r\n", "235 x\r\n"}},
        StrayCase{"Quit", kNone, {"220 mx\r\n", "550 no\r\n"}, {"250 x\r\n", "354 x\r\n", "550 x\r\n"}},
        StrayCase{"Ehlo", kStartTlsAuth, {"220 mx\r\n"}, {"220 x\r\n", "354 x\r\n", "334 x\r\n", "235 x\r\n"}},
        StrayCase{"StartTlsHandshake", kStartTlsAuth, {"220 mx\r\n", "250-mx\r\n250 STARTTLS\r\n", "220 go\r\n"},
                  {"250 x\r\n", "550 x\r\n", "221 x\r\n"}},
        StrayCase{"AuthPlain", kStartTlsAuth, Then(kToAuth, "250-mx\r\n250 AUTH PLAIN\r\n"),
                  {"334 x\r\n", "250 x\r\n", "354 x\r\n"}},
        StrayCase{"AuthLogin", kStartTlsAuth, Then(kToAuth, "250-mx\r\n250 AUTH LOGIN\r\n"),
                  {"235 x\r\n", "250 x\r\n", "354 x\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each reply of a whole session, split at every point into two arrivals, acts exactly as
// when it arrives whole.
TEST(SplitReplies, ActAsWholeAtEverySplitPoint) {
    const std::vector<std::string> session{"220-mx first\r\n220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "251 fwd\r\n", "250 ok\r\n",
                                           "354 go\r\n", "250-queued\r\n250 as 1\r\n", "221 bye\r\n"};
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
        for (const char* reply : {"250-mx\r\n250 AUTH PLAIN\r\n", "235 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                                  "250 queued\r\n", "221 bye\r\n"})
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
