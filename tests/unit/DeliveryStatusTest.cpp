// DSN and REQUIRETLS on the wire: the parameters MAIL FROM and each RCPT TO carry, lock-step
// and pipelined, only where the server offers them; DSN asked for but not offered goes
// without and says so; REQUIRETLS without checked TLS or without the offer ends the request
// before MAIL FROM. The setters' rules are read back through what the commands carry.
#include "Transcript.h"

namespace tolvane {
namespace {

// One row of the table: set runs after the valid settings and EHLO are in place, offers is a list
// separated by single blanks, and commands must match exactly, so a parameter too many fails as
// surely as one missing.
struct Case {
    const char* name;
    std::function<void(SmtpControl&)> set;
    const char* offers;       // EHLO keywords after the greeting (and after TLS, with STARTTLS)
    Lines commands;           // what was sent from MAIL FROM on, DATA or QUIT ending it
    bool notOffered = false;  // Status 20
    std::int32_t error = 0;   // LastError
};

// The plus sign in this address has to be encoded in ORCPT but left alone in the RCPT TO path.
const auto kCc = [](SmtpControl& s) { s.CarbonCopies("carol+x@example.org"); };
const auto kStartTls = [](SmtpControl& s) { s.SecurityMode(SecurityStartTls); };
const std::string kBob = "RCPT TO:<bob@example.org>";

class DeliveryStatus : public ControlFixture, public ::testing::WithParamInterface<Case> {
protected:
    // Splits each send at its line ends, because a pipelined batch carries several commands in one
    // send, then drops everything up to and including the last EHLO. With STARTTLS that is the
    // second EHLO, so the exchange before TLS disappears as well.
    Lines Commands() {
        Lines commands;
        for (std::string sent : socket->Sends())
            for (std::size_t end; (end = sent.find("\r\n")) != std::string::npos; sent.erase(0, end + 2))
                commands.push_back(sent.substr(0, end));
        const auto ehlo = std::find_if(commands.rbegin(), commands.rend(),
                                       [](const std::string& c) { return c.starts_with("EHLO "); });
        // base() of a reverse iterator points just past the element found, so the EHLO itself is
        // erased too. If there is none, it equals begin() and nothing is erased.
        commands.erase(commands.begin(), ehlo.base());
        return commands;
    }
};

TEST_P(DeliveryStatus, CommandsCarryWhatIsOfferedAndAskedFor) {
    const Case& c = GetParam();
    ValidSettings();
    smtp->ExtendedHello(true);
    c.set(*smtp);
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    // The first EHLO reply offers STARTTLS alone; the row's other keywords are offered only in the
    // reply after the handshake.
    if (std::string(c.offers).find("STARTTLS") != std::string::npos) {
        socket->DeliverData("250-mx\r\n250 STARTTLS\r\n");
        socket->DeliverData("220 go ahead\r\n");
        socket->DeliverTlsHandshake(true);
    }
    std::string ehlo = "250-mx\r\n";
    // Takes one keyword per pass. The last has no blank after it, so the whole rest is removed and
    // the loop ends.
    for (std::string_view rest = c.offers; !rest.empty();) {
        const auto blank = rest.find(' ');
        if (rest.substr(0, blank) != "STARTTLS") ehlo += "250-" + std::string(rest.substr(0, blank)) + "\r\n";
        rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
    }
    // Every keyword line is written as "250-", which announces a further line; "250 HELP" with its
    // blank ends the reply.
    socket->DeliverData(ehlo + "250 HELP\r\n");
    // Each 250 answers one command. The longest row needs three, for MAIL FROM and two recipients
    // in lock-step, and the limit of four stops the loop if DATA or QUIT never comes.
    for (int i = 0; i < 4 && !Commands().empty() && Commands().back() != "DATA" && Commands().back() != "QUIT"; ++i)
        socket->DeliverData("250 ok\r\n");
    EXPECT_EQ(Commands(), c.commands);
    const auto has = [&](const std::string& prefix) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    // Compared both ways: the status must appear where the row expects it and be absent everywhere
    // else.
    EXPECT_EQ(has("Status 20 \"Server does not offer DSN"), c.notOffered);
    EXPECT_EQ(has("LastError"), c.error != 0);
    if (c.error != 0) {
        // The blank after the number keeps 111 from matching a longer number that begins with the
        // same digits.
        EXPECT_TRUE(has("LastError " + std::to_string(c.error) + " "));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeliveryStatus,
    ::testing::Values(
        Case{"EveryDsnParameter",
             [](SmtpControl& s) {
                 kCc(s);
                 // Blanks around the items and mixed case are accepted; the command carries
                 // SUCCESS,FAILURE.
                 s.DsnNotify(" success, Failure ");
                 s.DsnReturn("headers");
                 // The id is sent in xtext, where a plus sign and the hexadecimal code replace
                 // certain characters: "+" becomes +2B, the blank +20 and "=" +3D, giving
                 // QQ+2B1+20+3Dx.
                 s.DsnEnvelopeId("QQ+1 =x");
             },
             "DSN",
             {"MAIL FROM:<alice@example.org> RET=HDRS ENVID=QQ+2B1+20+3Dx",
              kBob + " NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;bob@example.org",
              "RCPT TO:<carol+x@example.org> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;carol+2Bx@example.org", "DATA"}},
        Case{"PipelinedTheSame",
             [](SmtpControl& s) {
                 // Lower-case "never" goes out as NEVER, and without an envelope id MAIL FROM
                 // carries RET alone.
                 s.DsnNotify("never");
                 s.DsnReturn("FULL");
             },
             "DSN PIPELINING",
             {"MAIL FROM:<alice@example.org> RET=FULL", kBob + " NOTIFY=NEVER ORCPT=rfc822;bob@example.org", "DATA"}},
        Case{"AskedForButNotOffered",
             [](SmtpControl& s) { s.DsnNotify("delay"); },
             "8BITMIME",
             {"MAIL FROM:<alice@example.org>", kBob, "DATA"},
             true},
        Case{"OfferedButNotAskedFor", [](SmtpControl&) {}, "DSN", {"MAIL FROM:<alice@example.org>", kBob, "DATA"}},
        // Values the rules refuse leave the setting as it was.
        Case{"BadListsAreIgnored",
             [](SmtpControl& s) {
                 // A good value comes first, so the expected NOTIFY=SUCCESS proves that each
                 // refused list leaves it standing: NEVER combined with another word, a repeated
                 // word, unknown words and an empty last item.
                 s.DsnNotify("success");
                 for (const char* bad : {"never,success", "success,success", "bogus", "success,", "sucess"})
                     s.DsnNotify(bad);
                 s.DsnReturn("body");
                 // One character over the 100 that the DSN standard allows for an envelope id. No
                 // ENVID in the expected command shows that it was refused.
                 s.DsnEnvelopeId(std::string(101, 'x'));
                 // The last letter is two bytes outside ASCII, which is refused rather than
                 // encoded.
                 s.DsnEnvelopeId("caf\xC3\xA9");
             },
             "DSN",
             {"MAIL FROM:<alice@example.org>", kBob + " NOTIFY=SUCCESS ORCPT=rfc822;bob@example.org", "DATA"}},
        Case{"BlankClears",
             [](SmtpControl& s) {
                 s.DsnNotify("success");
                 // Unlike a bad list, a blank one is accepted and resets the setting, so RCPT TO
                 // loses ORCPT along with NOTIFY.
                 s.DsnNotify(" ");
             },
             "DSN",
             {"MAIL FROM:<alice@example.org>", kBob, "DATA"}},
        Case{"RequireTlsOverCheckedTls",
             [](SmtpControl& s) {
                 // The certificate check stays on and the server offers REQUIRETLS after the
                 // handshake, so both conditions hold and MAIL FROM carries the keyword.
                 kStartTls(s);
                 s.RequireTls(true);
             },
             "STARTTLS REQUIRETLS",
             {"MAIL FROM:<alice@example.org> REQUIRETLS", kBob, "DATA"}},
        Case{"RequireTlsWithoutTls", [](SmtpControl& s) { s.RequireTls(true); }, "REQUIRETLS", {"QUIT"}, false, 111},
        Case{"RequireTlsUncheckedCertificate",
             [](SmtpControl& s) {
                 kStartTls(s);
                 // The handshake succeeds and REQUIRETLS is offered, but without a certificate
                 // check TLS does not count: the request ends with error 111, the same as with no
                 // TLS at all.
                 s.SkipCertificateCheck(true);
                 s.RequireTls(true);
             },
             "STARTTLS REQUIRETLS",
             {"QUIT"},
             false,
             111},
        Case{"RequireTlsNotOffered",
             [](SmtpControl& s) {
                 // TLS is checked here, but the reply after the handshake lacks REQUIRETLS, which
                 // has its own error, 112. QUIT is the only command, so no sender was given to the
                 // server.
                 kStartTls(s);
                 s.RequireTls(true);
             },
             "STARTTLS DSN",
             {"QUIT"},
             false,
             112}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
