// EHLO (asked for alone, or for TLS or AUTH), STARTTLS, TLS from the first byte and AUTH as
// transcripts on the scripted runtime: every branch, and the password in no event.
#include "Transcript.h"

namespace tolvane {
namespace {

Lines Concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::string Data(const std::string& reply) { return "DataReturn " + QuoteText(reply); }
Lines Shown(const std::string& reply) { return {"SocketState 7", Data(reply)}; }
Step Reply(const std::string& text, Lines after) {
    Lines lines = Shown(text);
    lines.insert(lines.end(), after.begin(), after.end());
    return {text, lines};
}
Lines Command(int status, const std::string& shown, const std::string& sent) {
    return {"ControlState 2", "Status " + std::to_string(status) + " " + QuoteText(shown),
            "Send " + QuoteText(sent + "\r\n")};
}
Lines Failure(int number, const std::string& status, const std::string& error) {
    return {"ControlState 2", "Status 9 " + QuoteText(status),
            "LastError " + std::to_string(number) + " " + QuoteText(error), "SendComplete False",
            "Send \"QUIT\\r\\n\""};
}

const std::string kUser = "alice", kPassword = "s3cret", kToken = "ya29.tok3n";
// base64 of "user=alice\1auth=Bearer ya29.tok3n\1\1" (XOAUTH2) and of the OAUTHBEARER
// response for mx.example.org port 25; the providers' JSON errors for a refused token.
const std::string kXoauth2 = "dXNlcj1hbGljZQFhdXRoPUJlYXJlciB5YTI5LnRvazNuAQE=";
const std::string kOauthBearer = "bixhPWFsaWNlLAFob3N0PW14LmV4YW1wbGUub3JnAXBvcnQ9MjUBYXV0aD1CZWFyZXIgeWEyOS50b2szbgEB";
const std::string
    kJsonError = "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiQmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==",
    kJsonErrorSpaced = "eyJzdGF0dXMiOiAiaW52YWxpZF90b2tlbiIsICJzY29wZSI6ICJ4In0=";
// base64 of "\0alice\0s3cret", "alice" and "s3cret"
const std::string kPlain = "AGFsaWNlAHMzY3JldA==", kUser64 = "YWxpY2U=", kPassword64 = "czNjcmV0";

const Step kEhlo = Reply("220 mx\r\n", Command(16, "EHLO testhost.example", "EHLO testhost.example"));
const Lines kMailFrom = Command(3, "MAIL FROM: <alice@example.org>", "MAIL FROM:<alice@example.org>");
const Step kStartTls = Reply("250-mx\r\n250-STARTTLS\r\n250 SIZE 1000\r\n", Command(17, "STARTTLS", "STARTTLS"));
const Step kGoAhead = Reply("220 go ahead\r\n", {"StartTls mx.example.org"});
const Step kSecured{"<tls>", Concat({{"SocketState 7", "Status 18 \"TLS established\""},
                                     Command(16, "EHLO testhost.example", "EHLO testhost.example")})};
const Lines kPlainAuth = Command(19, "AUTH PLAIN", "AUTH PLAIN " + kPlain);

struct Scenario {
    const char* name;
    std::function<void(SmtpControl&)> settings;
    std::vector<Step> steps;
    bool connect = true;  // deliver the connection before the first step
};

class Securing : public ControlFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Securing, FollowsTheTranscriptAndNeverShowsThePassword) {
    ValidSettings();
    GetParam().settings(*smtp);
    smtp->SendMessage();
    if (GetParam().connect) socket->DeliverConnected();
    Take();
    std::vector<std::string> all;
    for (const Step& step : GetParam().steps) {
        RunSteps(*this, *socket, *smtp, {step}, log);
        all.insert(all.end(), log.begin(), log.end());
    }
    for (const auto& line : all) {
        if (line.starts_with("Send ")) continue;
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(kPassword64), std::string::npos) << line;
        EXPECT_EQ(line.find(kPlain), std::string::npos) << line;
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        EXPECT_EQ(line.find(kXoauth2.substr(8, 12)), std::string::npos) << line;
        EXPECT_EQ(line.find(kOauthBearer.substr(8, 12)), std::string::npos) << line;
    }
}

const auto kStartTlsWithUser = [](SmtpControl& s) {
    s.SecurityMode(SecurityStartTls);
    s.UserName(kUser);
    s.Password(kPassword);
};
const auto kStartTlsWithToken = [](SmtpControl& s) {
    s.SecurityMode(SecurityStartTls);
    s.UserName(kUser);
    s.AccessToken(kToken);
};
const std::vector<Step> kSecuredSteps = {kEhlo, kStartTls, kGoAhead, kSecured};
std::vector<Step> AfterTls(std::vector<Step> steps) {
    steps.insert(steps.begin(), kSecuredSteps.begin(), kSecuredSteps.end());
    return steps;
}
// A reply the state cannot take: the request fails and the connection is closed.
Lines ProtocolFailure(const std::string& detail) {
    return {"ControlState 2",
            "Status 9 \"Server broke the SMTP protocol\"",
            "LastError 109 " + QuoteText("Server broke the SMTP protocol: " + detail),
            "SendComplete False",
            "ControlState 6",
            "Close",
            "ControlState 0",
            "Status 0 \"SMTP session closed\"",
            "PercentageSent 0",
            "Outcome 2 109 " + QuoteText("Server broke the SMTP protocol: " + detail)};
}
Lines TokenRefused(int code, const std::string& error) {
    return {"ControlState 2", "Status 9 \"Access token refused\"",
            "LastError " + std::to_string(code) + " " + QuoteText(error), "SendComplete False", "Send \"QUIT\\r\\n\""};
}

INSTANTIATE_TEST_SUITE_P(
    Branches, Securing,
    ::testing::Values(
        Scenario{"StartTlsThenAuthPlain", kStartTlsWithUser,
                 {kEhlo, kStartTls, kGoAhead, kSecured, Reply("250-mx\r\n250 AUTH LOGIN PLAIN\r\n", kPlainAuth),
                  Reply("235 ok\r\n", kMailFrom)}},
        // The server offers AUTH only once TLS is up; LOGIN asks its two questions.
        Scenario{"AuthLoginOfferedOnlyAfterTls", kStartTlsWithUser,
                 {kEhlo, kStartTls, kGoAhead, kSecured,
                  Reply("250-mx\r\n250 AUTH=LOGIN\r\n", Command(19, "AUTH LOGIN", "AUTH LOGIN")),
                  Reply("334 VXNlcm5hbWU6\r\n", Command(19, "AUTH LOGIN user name", kUser64)),
                  Reply("334 UGFzc3dvcmQ6\r\n", Command(19, "AUTH LOGIN password", kPassword64)),
                  Reply("235 ok\r\n", kMailFrom)}},
        Scenario{"StartTlsWithoutAuth", [](SmtpControl& s) { s.SecurityMode(SecurityStartTls); },
                 {kEhlo, kStartTls, kGoAhead, kSecured, Reply("250 mx\r\n", kMailFrom)}},
        Scenario{"StartTlsNotOffered", [](SmtpControl& s) { s.SecurityMode(SecurityStartTls); },
                 {kEhlo, Reply("250-mx\r\n250 AUTH PLAIN\r\n",
                               Failure(101, "Server does not offer STARTTLS", "Server does not offer STARTTLS"))}},
        Scenario{"StartTlsRefused454", [](SmtpControl& s) { s.SecurityMode(SecurityStartTls); },
                 {kEhlo, kStartTls,
                  Reply("454 TLS not available\r\n",
                        Failure(101, "Server does not offer STARTTLS", "454 TLS not available\r\n"))}},
        Scenario{"HandshakeFailureClosesTheConnection", [](SmtpControl& s) { s.SecurityMode(SecurityStartTls); },
                 {kEhlo, kStartTls, kGoAhead,
                  {"<tls failed>",
                   {"SocketState 7", "ControlState 2", "Status 9 \"TLS handshake failed\"",
                    "LastError 102 \"TLS handshake failed: certificate verify failed\"", "SendComplete False",
                    "ControlState 6", "Close", "ControlState 0", "Status 0 \"SMTP session closed\"", "PercentageSent 0",
                    "Outcome 2 102 \"TLS handshake failed: certificate verify failed\""}}}},
        Scenario{"WrongPasswordRefused535", kStartTlsWithUser,
                 {kEhlo, kStartTls, kGoAhead, kSecured, Reply("250-mx\r\n250 AUTH PLAIN\r\n", kPlainAuth),
                  Reply("535 5.7.8 no\r\n", Failure(535, "Authentication credentials invalid",
                                                   "Authentication credentials invalid"))}},
        Scenario{"ServerWantsTlsFirst538",
                 [](SmtpControl& s) {
                     s.UserName(kUser);
                     s.Password(kPassword);
                     s.AuthWithoutTls(true);
                 },
                 {kEhlo, Reply("250-mx\r\n250 AUTH PLAIN\r\n", kPlainAuth),
                  Reply("538 5.7.11 encryption required\r\n",
                        Failure(538, "Encryption required for requested authentication mechanism",
                                "Encryption required for requested authentication mechanism"))}},
        Scenario{"NoAuthWithoutTlsUnlessAllowed",
                 [](SmtpControl& s) {
                     s.UserName(kUser);
                     s.Password(kPassword);
                 },
                 {kEhlo, Reply("250-mx\r\n250 AUTH PLAIN\r\n", Failure(104, "Authentication refused without TLS",
                                                                       "Authentication refused without TLS"))}},
        Scenario{"NoSupportedMechanism", kStartTlsWithUser,
                 {kEhlo, kStartTls, kGoAhead, kSecured,
                  Reply("250-mx\r\n250 AUTH CRAM-MD5\r\n", Failure(103, "Server offers no supported authentication",
                                                                   "Server offers no supported authentication"))}},
        Scenario{"ImplicitTlsBeforeTheGreeting",
                 [](SmtpControl& s) {
                     s.SecurityMode(SecurityImplicitTls);
                     s.CertificateAuthority(" /etc/test-ca.pem ");
                     s.SkipCertificateCheck(true);
                 },
                 {{"<connected>",
                   {"Status 1 \"Connected to mx.example.org\"", "SocketState 7", "ControlState 2",
                    "StartTls mx.example.org ca /etc/test-ca.pem unverified"}},
                  {"<tls>", {"SocketState 7", "Status 18 \"TLS established\""}},
                  kEhlo, Reply("250 mx\r\n", kMailFrom)},
                 false},
        // EHLO alone: what the server offers is read, nothing is secured or authenticated;
        // a server that does not know EHLO gets HELO, unless TLS or AUTH needs EHLO.
        Scenario{"ExtendedHelloAlone", [](SmtpControl& s) { s.ExtendedHello(true); },
                 {kEhlo, Reply("250-mx\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n", kMailFrom)}},
        Scenario{"ExtendedHelloFallsBackToHelo", [](SmtpControl& s) { s.ExtendedHello(true); },
                 {kEhlo, Reply("502 5.5.2 EHLO not implemented\r\n", Command(2, "HELO testhost.example", "HELO testhost.example")),
                  Reply("250 mx\r\n", kMailFrom)}},
        Scenario{"NoFallbackWhenTlsIsRequired",
                 [](SmtpControl& s) {
                     s.ExtendedHello(true);
                     s.SecurityMode(SecurityStartTls);
                 },
                 {kEhlo, Reply("500 5.5.1 unknown command\r\n",
                               Failure(500, "Syntax error, command unrecognized", "Syntax error, command unrecognized"))}},
        // An access token: OAUTHBEARER when offered, else XOAUTH2, before PLAIN and LOGIN.
        Scenario{"OauthBearerPreferred", kStartTlsWithToken,
                 AfterTls({Reply("250-mx\r\n250 AUTH PLAIN XOAUTH2 OAUTHBEARER\r\n",
                                 Command(19, "AUTH OAUTHBEARER", "AUTH OAUTHBEARER " + kOauthBearer)),
                           Reply("235 2.7.0 ok\r\n", kMailFrom)})},
        Scenario{"Xoauth2", kStartTlsWithToken,
                 AfterTls({Reply("250-mx\r\n250 AUTH LOGIN PLAIN XOAUTH2\r\n",
                                 Command(19, "AUTH XOAUTH2", "AUTH XOAUTH2 " + kXoauth2)),
                           Reply("235 2.7.0 ok\r\n", kMailFrom)})},
        // A refused token: the 334 with the JSON error is answered as the mechanism needs,
        // then the failure names the provider's status.
        Scenario{"Xoauth2RefusedWithJsonError", kStartTlsWithToken,
                 AfterTls({Reply("250-mx\r\n250 AUTH XOAUTH2\r\n", Command(19, "AUTH XOAUTH2", "AUTH XOAUTH2 " + kXoauth2)),
                           Reply("334 " + kJsonError + "\r\n", Command(19, "AUTH XOAUTH2 error answered", "")),
                           Reply("535 5.7.8 Username and Password not accepted\r\n",
                                 TokenRefused(535, "Access token refused (status 401)"))})},
        Scenario{"OauthBearerRefusedWithJsonError", kStartTlsWithToken,
                 AfterTls({Reply("250-mx\r\n250 AUTH OAUTHBEARER\r\n",
                                 Command(19, "AUTH OAUTHBEARER", "AUTH OAUTHBEARER " + kOauthBearer)),
                           Reply("334 " + kJsonErrorSpaced + "\r\n", Command(19, "AUTH OAUTHBEARER error answered", "AQ==")),
                           Reply("535 5.7.8 invalid\r\n", TokenRefused(535, "Access token refused (status invalid_token)"))})},
        Scenario{"TokenRefusedAtOnce", kStartTlsWithToken,
                 AfterTls({Reply("250-mx\r\n250 AUTH XOAUTH2\r\n", Command(19, "AUTH XOAUTH2", "AUTH XOAUTH2 " + kXoauth2)),
                           Reply("535 5.7.3 no\r\n", TokenRefused(535, "Access token refused"))})},
        // Without a token mechanism the password is used if there is one, else nothing fits.
        Scenario{"TokenMechanismNotOfferedUsesThePassword",
                 [](SmtpControl& s) {
                     kStartTlsWithToken(s);
                     s.Password(kPassword);
                 },
                 AfterTls({Reply("250-mx\r\n250 AUTH PLAIN\r\n", kPlainAuth), Reply("235 ok\r\n", kMailFrom)})},
        Scenario{"TokenMechanismNotOfferedNoPassword", kStartTlsWithToken,
                 AfterTls({Reply("250-mx\r\n250 AUTH PLAIN LOGIN\r\n", Failure(103, "Server offers no supported authentication",
                                                                     "Server offers no supported authentication"))})},
        // A reply that comes while the handshake runs answers nothing.
        Scenario{"ReplyDuringTheHandshakeIsShownOnly", [](SmtpControl& s) { s.SecurityMode(SecurityStartTls); },
                 {kEhlo, kStartTls, kGoAhead, Reply("250 stray\r\n", {})}},
        // Bytes that come in plaintext with the go-ahead are discarded unseen: neither a
        // whole injected line nor a fragment reaches the first reply inside TLS.
        Scenario{"PlaintextAfterTheGoAheadIsDiscarded", [](SmtpControl& s) { s.SecurityMode(SecurityStartTls); },
                 {kEhlo, kStartTls, {"220 go ahead\r\n250-injected\r\n", {"SocketState 7", Data("220 go ahead\r\n"), "StartTls mx.example.org"}},
                  kSecured, Reply("250 mx\r\n", kMailFrom)}},
        Scenario{"PlaintextFragmentAfterTheGoAheadIsDiscarded", [](SmtpControl& s) { s.SecurityMode(SecurityStartTls); },
                 {kEhlo, kStartTls, {"220 go ahead\r\n25", {"SocketState 7", Data("220 go ahead\r\n"), "StartTls mx.example.org"}},
                  kSecured, Reply("250 mx\r\n", kMailFrom)}},
        // 334 only where LOGIN asks its questions, 235 only after the credentials: anywhere
        // else they break the protocol, and the connection is closed.
        Scenario{"ChallengeThatNoStateAwaitsBreaksTheProtocol", kStartTlsWithUser,
                 {kEhlo, kStartTls, kGoAhead, kSecured, Reply("250-mx\r\n250 AUTH PLAIN\r\n", kPlainAuth),
                  Reply("334 \r\n", ProtocolFailure("reply 334 where 235 was awaited"))}},
        Scenario{"AcceptanceBeforeTheUserNameBreaksTheProtocol", kStartTlsWithUser,
                 {kEhlo, kStartTls, kGoAhead, kSecured,
                  Reply("250-mx\r\n250 AUTH=LOGIN\r\n", Command(19, "AUTH LOGIN", "AUTH LOGIN")),
                  Reply("235 early\r\n", ProtocolFailure("reply 235 where 334 was awaited"))}},
        Scenario{"ChallengeAfterThePasswordBreaksTheProtocol", kStartTlsWithUser,
                 {kEhlo, kStartTls, kGoAhead, kSecured,
                  Reply("250-mx\r\n250 AUTH=LOGIN\r\n", Command(19, "AUTH LOGIN", "AUTH LOGIN")),
                  Reply("334 VXNlcm5hbWU6\r\n", Command(19, "AUTH LOGIN user name", kUser64)),
                  Reply("334 UGFzc3dvcmQ6\r\n", Command(19, "AUTH LOGIN password", kPassword64)),
                  Reply("334 again\r\n", ProtocolFailure("reply 334 where 235 was awaited"))}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
