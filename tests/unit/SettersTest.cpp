// How each setter normalises what it stores, and the state of a new control.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ControlFixture.h"

namespace tolvane {
namespace {

// Each setter's rule seen where it matters: in the bytes of a whole send, or in its events.
struct SetterCase {
    const char* name;
    std::function<void(SmtpControl&)> set;
    std::string shown;    // a text the exchange must hold (sends as sent, events as logged)
    bool present = true;  // or must not hold
    bool withFile = false;
};

class Setters : public ControlFixture, public ::testing::WithParamInterface<SetterCase> {
protected:
    // A message with plain and HTML text (so the content settings are used as stored), sent
    // to a server that accepts everything; the sends joined, and the events.
    std::string Exchange() {
        ValidSettings();
        smtp->MessageText(std::string("plain"));
        smtp->MessageStyledText(std::string("<p>html</p>"));
        if (GetParam().withFile) {
            std::filesystem::current_path(TestFolder());
            std::ofstream("file.bin") << "data";
            smtp->AttachFiles(TextArray::FromIndex1({"file.bin"}));
        }
        GetParam().set(*smtp);
        GetParam().withFile ? smtp->SendMessageWithFiles() : smtp->SendMessage();
        if (socket->State() == sckConnecting) socket->DeliverConnected();
        for (const char* reply : {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"})
            if (socket->State() == sckConnected) socket->DeliverData(reply);
        std::string all;
        for (const auto& line : log) all += line + "\n";
        for (const auto& send : socket->Sends()) all += send;
        return all;
    }
};

TEST_P(Setters, StoreTheNormalisedValue) {
    const std::string exchange = Exchange();
    EXPECT_EQ(exchange.find(GetParam().shown) != std::string::npos, GetParam().present) << exchange;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Setters,
    ::testing::Values(
        SetterCase{"ContentTypeTrimmed", [](SmtpControl& s) { s.TextContentType("  text/x-a;  "); },
                   "Content-Type: text/x-a; charset="},
        SetterCase{"ContentTypeCannotBeBlankedByEmpty",
                   [](SmtpControl& s) {
                       s.TextContentType("text/x-a;");
                       s.TextContentType("");
                   },
                   "Content-Type: text/x-a; charset="},
        SetterCase{"StyledTypeCannotBeBlankedBySpaces",
                   [](SmtpControl& s) {
                       s.StyledTextContentType("text/x-b;");
                       s.StyledTextContentType("   ");
                   },
                   "Content-Type: text/x-b; charset="},
        SetterCase{"CharSetTrimmed", [](SmtpControl& s) { s.TextCharSet("  utf-8  "); }, "charset=\"utf-8\""},
        SetterCase{"StyledCharSetCannotBeBlanked",
                   [](SmtpControl& s) {
                       s.StyledTextCharSet("utf-8");
                       s.StyledTextCharSet("  ");
                   },
                   "charset=\"utf-8\""},
        // Charsets are RFC 2978 names: anything else (a tab, a quote that would add a
        // parameter) is ignored like a blank.
        SetterCase{"CharSetWithTabIgnored",
                   [](SmtpControl& s) {
                       s.TextCharSet("utf-8");
                       s.TextCharSet("\tutf-8");
                   },
                   "charset=\"utf-8\""},
        SetterCase{"CharSetWithQuoteIgnored", [](SmtpControl& s) { s.TextCharSet("x\"; name=\"evil.exe"); }, "evil.exe",
                   false},
        SetterCase{"ExtraHeadersKeepSpaces", [](SmtpControl& s) { s.ExtraHeaders("  X-A: 1  "); },
                   "\r\n  X-A: 1  \r\n"},
        SetterCase{"ExtraHeadersIgnoreBlank",
                   [](SmtpControl& s) {
                       s.ExtraHeaders("X-A: 1");
                       s.ExtraHeaders("    ");
                   },
                   "\r\nX-A: 1\r\n"},
        SetterCase{"PriorityZeroIsEmpty",
                   [](SmtpControl& s) {
                       s.MessagePriority(2);
                       s.MessagePriority(0);
                   },
                   "X-Priority", false},
        SetterCase{"PriorityNegativeIsEmpty",
                   [](SmtpControl& s) {
                       s.MessagePriority(1);
                       s.MessagePriority(-3);
                   },
                   "X-Priority", false},
        SetterCase{"PriorityTwo", [](SmtpControl& s) { s.MessagePriority(2); }, "X-Priority: 2 (High)\r\n"},
        SetterCase{"PriorityFiveLeavesOld",
                   [](SmtpControl& s) {
                       s.MessagePriority(4);
                       s.MessagePriority(5);
                   },
                   "X-Priority: 5 (Lowest)\r\n"},
        SetterCase{"PriorityNinetyNineLeavesOld",
                   [](SmtpControl& s) {
                       s.MessagePriority(1);
                       s.MessagePriority(99);
                   },
                   "X-Priority: 1 (Highest)\r\n"},
        SetterCase{"EncodeOneIsUuencode", [](SmtpControl& s) { s.EncodeType(1); },
                   "Content-Transfer-Encoding: x-uuencode", true, true},
        SetterCase{"EncodeTwoIsBase64",
                   [](SmtpControl& s) {
                       s.EncodeType(1);
                       s.EncodeType(2);
                   },
                   "Content-Transfer-Encoding: base64", true, true},
        SetterCase{"EncodeMinusOneIsBase64",
                   [](SmtpControl& s) {
                       s.EncodeType(1);
                       s.EncodeType(-1);
                   },
                   "Content-Transfer-Encoding: base64", true, true},
        SetterCase{"PortStoredUnchecked", [](SmtpControl& s) { s.ServerPort(-25); }, "Connect mx.example.org:-25"},
        // A security mode outside SecurityModeConstants is ignored: the dialogue stays plain HELO,
        // or secured as before.
        SetterCase{"SecurityModeAboveTheLastIgnored", [](SmtpControl& s) { s.SecurityMode(3); }, "EHLO", false},
        SetterCase{"SecurityModeNegativeIgnored", [](SmtpControl& s) { s.SecurityMode(-1); }, "EHLO", false},
        SetterCase{"SecurityModeLastTaken", [](SmtpControl& s) { s.SecurityMode(SecurityImplicitTls); },
                   "StartTls mx.example.org"},
        SetterCase{"SecurityModeUnknownLeavesOld",
                   [](SmtpControl& s) {
                       s.SecurityMode(SecurityImplicitTls);
                       s.SecurityMode(3);
                   },
                   "StartTls mx.example.org"},
        SetterCase{"SubjectUntrimmed", [](SmtpControl& s) { s.MessageSubject("  Hi  "); }, "\r\nSubject:   Hi  \r\n"},
        SetterCase{"FromUntrimmedEmptyAllowed",
                   [](SmtpControl& s) {
                       s.MessageFrom("a@b");
                       s.MessageFrom("");
                   },
                   "LastError 1 \"Sender Address Invalid\""},
        SetterCase{"MessageToSetsEnvelopeCopy", [](SmtpControl& s) { s.MessageTo(" Ann <a@b> "); },
                   "RCPT TO:<a@b>\r\n"},
        SetterCase{"MessageToSetsHeaderCopy", [](SmtpControl& s) { s.MessageTo(" Ann <a@b> "); },
                   "\r\nTo: Ann <a@b>\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The seconds settings take 0 and up and leave what they had for a negative number: seen in
// the timer each runs, the reply timeout for the greeting (and the QUIT), the idle time of a
// kept connection once the message is accepted.
struct SecondsCase {
    const char* name;
    std::function<void(SmtpControl&)> set;
    std::size_t timer;             // the scripted host's timer the setting runs
    std::int64_t greetingTimerMs;  // -1: that timer does not run
    std::int64_t acceptedTimerMs;
};

class SecondsSetters : public ControlFixture, public ::testing::WithParamInterface<SecondsCase> {};

TEST_P(SecondsSetters, TakeZeroAndUpOnly) {
    ValidSettings();
    GetParam().set(*smtp);
    smtp->SendMessage();
    socket->DeliverConnected();
    EXPECT_EQ(host.TimerMs(GetParam().timer), GetParam().greetingTimerMs);
    for (const char* reply : {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"})
        if (socket->State() == sckConnected) socket->DeliverData(reply);
    EXPECT_EQ(host.TimerMs(GetParam().timer), GetParam().acceptedTimerMs);
}

constexpr std::size_t kReply = ScriptedHost::kReplyTimer, kIdle = ScriptedHost::kIdleTimer;
INSTANTIATE_TEST_SUITE_P(Rules, SecondsSetters,
                         ::testing::Values(SecondsCase{"ReplyTimeoutNegativeLeavesOld",
                                                       [](SmtpControl& s) {
                                                           s.ReplyTimeout(5);
                                                           s.ReplyTimeout(-1);
                                                       },
                                                       kReply, 5000, 5000},
                                           SecondsCase{"ReplyTimeoutZeroWaitsForever",
                                                       [](SmtpControl& s) {
                                                           s.ReplyTimeout(5);
                                                           s.ReplyTimeout(0);
                                                       },
                                                       kReply, -1, -1},
                                           SecondsCase{"KeepConnectionNegativeLeavesOld",
                                                       [](SmtpControl& s) {
                                                           s.KeepConnection(30);
                                                           s.KeepConnection(-1);
                                                       },
                                                       kIdle, -1, 30000},
                                           SecondsCase{"KeepConnectionZeroQuits",
                                                       [](SmtpControl& s) {
                                                           s.KeepConnection(30);
                                                           s.KeepConnection(0);
                                                       },
                                                       kIdle, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The credentials as AUTH sends them (allowed here without TLS): the token trimmed, the
// password as given.
struct CredentialCase {
    const char* name;
    std::function<void(SmtpControl&)> set;
    const char* offered;  // the EHLO reply
    std::string sent;
};

class CredentialSetters : public ControlFixture, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(CredentialSetters, ReachAuthAsStored) {
    ValidSettings();
    smtp->UserName("alice");
    smtp->AuthWithoutTls(true);
    GetParam().set(*smtp);
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    socket->DeliverData(GetParam().offered);
    EXPECT_EQ(socket->Sends().back(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Rules, CredentialSetters,
                         ::testing::Values(
                             // base64 of "user=alice\1auth=Bearer ya29.tok3n\1\1"
                             CredentialCase{"TokenTrimmed", [](SmtpControl& s) { s.AccessToken("  ya29.tok3n  "); },
                                            "250-mx\r\n250 AUTH XOAUTH2\r\n",
                                            "AUTH XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciB5YTI5LnRvazNuAQE=\r\n"},
                             // base64 of "\0alice\0 s3cret "
                             CredentialCase{"PasswordAsGiven", [](SmtpControl& s) { s.Password(" s3cret "); },
                                            "250-mx\r\n250 AUTH PLAIN\r\n", "AUTH PLAIN AGFsaWNlACBzM2NyZXQg\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlFixture, CreationRaisesOnlyControlOfflineAndStartsClosed) {
    EXPECT_EQ(log, (std::vector<std::string>{"ControlState 0"}));
    EXPECT_EQ(smtp->WinsockState(), 0);
    EXPECT_TRUE(S::Recipients(state()).empty());
    EXPECT_TRUE(S::Attachments(state()).empty());
}

TEST_F(ControlFixture, SettersRaiseNoEventAndTouchNoSocket) {
    Take();
    smtp->ServerName("x");
    smtp->ServerPort(25);
    smtp->MessageText(Variant(3.5));
    smtp->CarbonCopies("a;b");
    EXPECT_TRUE(Take().empty());
}

TEST_F(ControlFixture, WinsockStateIsTheSocketState) {
    socket->SetState(sckConnected);
    EXPECT_EQ(smtp->WinsockState(), 7);
}

TEST(VariantText, EachKindBecomesItsUsualText) {
    EXPECT_EQ(Variant().ToText(), "");
    EXPECT_EQ(Variant("x").ToText(), "x");
    EXPECT_EQ(Variant(42).ToText(), "42");
    EXPECT_EQ(Variant(2.5).ToText(), "2.5");
    EXPECT_EQ(Variant(0.1).ToText(), "0.1");
    EXPECT_EQ(Variant(true).ToText(), "True");
    EXPECT_EQ(Variant(Date{2026, 12, 22, 17, 5, 9}).ToText(), "12/22/2026 5:05:09 PM");
}

// Text in each form a C++ caller has it, byte for byte; integers of every width exactly.
TEST(VariantText, TextAndIntegersInEveryFormKeepTheirValue) {
    const char* none = nullptr;
    const char8_t* noneU8 = nullptr;
    const std::vector<std::pair<Variant, std::string>> rows = {
        {Variant(u8"Gr\u00FC\u00DFe"),
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {Variant(std::u8string_view(u8"\u20AC")), "\xE2\x82\xAC"},
        {Variant(std::string_view("view of more", 7)), "view of"},
        {Variant(std::string("a\0b", 3)), std::string("a\0b", 3)},
        {Variant(none), ""},
        {Variant(noneU8), ""},
        {Variant(-7L), "-7"},
        {Variant(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
        {Variant(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {Variant(std::size_t{7}), "7"},
        {Variant(static_cast<unsigned short>(65535)), "65535"},
        {Variant(false), "False"},
        {Variant(1.5f), "1.5"},
    };
    for (const auto& [value, text] : rows) EXPECT_EQ(value.ToText(), text);
}

}  // namespace
}  // namespace tolvane
