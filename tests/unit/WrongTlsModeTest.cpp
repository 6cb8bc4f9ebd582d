// The wrong TLS mode on the scripted runtime: TLS from the first byte to a server that speaks
// plain SMTP, and a greeting that never comes from a server that may expect TLS from the
// first byte (the probe that finds no answer is the Greeting row of ReplyTimeoutTest).
#include "Transcript.h"

namespace tolvane {
namespace {

const std::string kPlainSmtp = "TLS handshake failed: the server speaks plain SMTP; use STARTTLS (port 587)";
const std::string kExpectsTls =
    "No greeting from the server: it expects TLS from the first byte; use SecurityImplicitTls (port 465)";
const std::string kNoReply = "No reply from the server within the reply timeout";
const std::string kProbe = "StartTls mx.example.org unverified";

Lines Closed(int number, const std::string& text) {
    return {"ControlState 6",   "Close",
            "ControlState 0",   "Status 0 \"SMTP session closed\"",
            "PercentageSent 0", "Outcome 2 " + std::to_string(number) + " " + QuoteText(text)};
}

// The handshake fails on the first bytes the server sent; only TLS from the first byte
// takes the start of a plain SMTP reply there as the sign of the wrong mode.
struct HandshakeCase {
    const char* name;
    std::int32_t mode;
    std::string opening;
    std::string error;
};

class FailedHandshake : public ControlFixture, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(FailedHandshake, NamesStartTlsOnlyForPlainSmtp) {
    ValidSettings();
    smtp->SecurityMode(GetParam().mode);
    smtp->SendMessage();
    socket->DeliverConnected();
    if (GetParam().mode == SecurityStartTls)
        for (const char* reply : {"220 mx\r\n", "250-mx\r\n250 STARTTLS\r\n", "220 go ahead\r\n"})
            socket->DeliverData(reply);
    ASSERT_EQ(log.back(), "StartTls mx.example.org");
    Take();
    socket->DeliverTlsHandshake(false, "wrong version number", GetParam().opening);
    Lines expected = {"SocketState 7", "ControlState 2", "Status 9 \"TLS handshake failed\"",
                      "LastError 102 " + QuoteText(GetParam().error), "SendComplete False"};
    const Lines closed = Closed(102, GetParam().error);
    expected.insert(expected.end(), closed.begin(), closed.end());
    EXPECT_EQ(Take(), expected);
}

const std::string kWrongVersion = "TLS handshake failed: wrong version number";
INSTANTIATE_TEST_SUITE_P(
    Openings, FailedHandshake,
    ::testing::Values(HandshakeCase{"PlainGreeting", SecurityImplicitTls, "220 ", kPlainSmtp},
                      HandshakeCase{"MultilinePlainGreeting", SecurityImplicitTls, "220-", kPlainSmtp},
                      // Postfix's answer when the client's hello came before its greeting.
                      HandshakeCase{"PlainReplyToAClientThatSpokeFirst", SecurityImplicitTls, "554 ", kPlainSmtp},
                      HandshakeCase{"AnotherPlainProtocol", SecurityImplicitTls, "HTTP", kWrongVersion},
                      HandshakeCase{"TlsAlert", SecurityImplicitTls, std::string("\x15\x03\x03\x00", 4), kWrongVersion},
                      HandshakeCase{"TooFewBytesToTell", SecurityImplicitTls, "220", kWrongVersion},
                      HandshakeCase{"NothingReceived", SecurityImplicitTls, "", kWrongVersion},
                      HandshakeCase{"PlaintextAfterTheStartTlsGoAhead", SecurityStartTls, "220 ", kWrongVersion}),
    [](const auto& info) { return std::string(info.param.name); });

// The greeting wait ends with nothing received. Port 465 names TLS from the first byte at
// once; elsewhere a TLS handshake without checks, only now, asks the server.
struct SilenceCase {
    const char* name;
    std::function<void(SmtpControl&)> settings;
    std::function<void(ScriptedSocket&)> before;  // after the connection, before the wait ends
    std::function<void(ScriptedSocket&)> answer;  // the probe's end, when there is a probe
    std::string error;
};

class SilentGreeting : public ControlFixture, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilentGreeting, EndsSayingWhatTheServerTurnedOutToBe) {
    ValidSettings();
    smtp->ReplyTimeout(5);
    GetParam().settings(*smtp);
    smtp->SendMessage();
    socket->DeliverConnected();
    if (GetParam().before) GetParam().before(*socket);
    ASSERT_EQ(host.TimerMs(), 5000);
    EXPECT_EQ(std::find(log.begin(), log.end(), kProbe), log.end()) << "a ClientHello before the wait was over";
    Take();
    host.FireTimer();
    if (GetParam().answer) {
        ASSERT_EQ(Take(), Lines{kProbe});
        EXPECT_EQ(host.TimerMs(), 3000);
        GetParam().answer(*socket);
    }
    Lines expected = {"Status 9 " + QuoteText(GetParam().error), "LastError 10060 " + QuoteText(GetParam().error)};
    const Lines closed = Closed(10060, GetParam().error);
    expected.insert(expected.end(), closed.begin(), closed.end());
    EXPECT_EQ(Take(), expected);
    EXPECT_EQ(host.TimerMs(), -1);
}

const auto kStartTls = [](SmtpControl& s) {
    s.SecurityMode(SecurityStartTls);
    s.ServerPort(587);
};
const auto kPlain = [](SmtpControl&) {};
const auto kPort465 = [](SmtpControl& s) { s.ServerPort(465); };
INSTANTIATE_TEST_SUITE_P(
    Answers, SilentGreeting,
    ::testing::Values(
        SilenceCase{"ProbeHandshakeCompletes", kStartTls, nullptr,
                    [](ScriptedSocket& s) { s.DeliverTlsHandshake(true); }, kExpectsTls},
        // A server that takes no TLS 1.2 still answers in TLS: its alert.
        SilenceCase{"ProbeAnsweredWithATlsAlert", kPlain, nullptr,
                    [](ScriptedSocket& s) {
                        s.DeliverTlsHandshake(false, "tlsv1 alert protocol version",
                                              std::string("\x15\x03\x01\x00", 4));
                    },
                    kExpectsTls},
        // A slow server greeting at last, in plaintext, is no TLS server.
        SilenceCase{"ProbeAnsweredInPlaintext", kPlain, nullptr,
                    [](ScriptedSocket& s) { s.DeliverTlsHandshake(false, "wrong version number", "220 "); }, kNoReply},
        SilenceCase{"ProbeEndedWithoutAnAnswer", kStartTls, nullptr,
                    [](ScriptedSocket& s) { s.DeliverTlsHandshake(false, "unexpected eof while reading", ""); },
                    kNoReply},
        SilenceCase{"Port465WithoutTls", kPort465, nullptr, nullptr, kExpectsTls},
        SilenceCase{"Port465WithStartTls",
                    [](SmtpControl& s) {
                        s.SecurityMode(SecurityStartTls);
                        s.ServerPort(465);
                    },
                    nullptr, nullptr, kExpectsTls},
        // The server said something, if not a whole greeting: it is not silent.
        SilenceCase{"PartOfAGreeting", kPort465, [](ScriptedSocket& s) { s.DeliverData("22"); }, nullptr, kNoReply},
        // Over TLS from the first byte the greeting that does not come is only late.
        SilenceCase{"SilentAfterImplicitTls", [](SmtpControl& s) { s.SecurityMode(SecurityImplicitTls); },
                    [](ScriptedSocket& s) { s.DeliverTlsHandshake(true); }, nullptr, kNoReply}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane
