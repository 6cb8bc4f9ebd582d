// The rules every reply goes by, whatever the state: strict reply syntax, the framing bound,
// the end of a connection before the request's outcome is known, and one failure reported
// once.
#include <fstream>

#include "Transcript.h"

namespace tolvane {
namespace {

// Three digits (2-5, 0-5, 0-9), then a blank, "-" (every line but the last) or the line
// end, and one code on every line.
TEST(ReplySyntax, CodeOnlyForAWellFormedReply) {
    const std::vector<std::pair<std::string, std::optional<std::int16_t>>> cases{
        {"250 ok\r\n", 250},
        {"250\r\n", 250},
        {"250\n", 250},
        {"220-first\r\n220 last\r\n", 220},
        {"250-a\r\n250-b\r\n250 c\r\n", 250},
        {"559 x\r\n", 559},
        {"250 8BITMIME \xE4\r\n", 250},  // the text is the server's
        {"", std::nullopt},
        {"\r\n", std::nullopt},
        {"abc x\r\n", std::nullopt},
        {"099 x\r\n", std::nullopt},
        {"199 x\r\n", std::nullopt},
        {"260 x\r\n", std::nullopt},
        {"600 x\r\n", std::nullopt},
        {"2500 queued\r\n", std::nullopt},
        {"250x\r\n", std::nullopt},
        {"25\r\n", std::nullopt},
        {" 250 x\r\n", std::nullopt},
        {"\xE4\xF6\xFC x\r\n", std::nullopt},
        {"250-a\r\n251 b\r\n", std::nullopt},
        {"250-a\r\n250-b\r\n", std::nullopt},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(ReplyCode(text), code) << QuoteText(text);
}

// The end of data answered by a reply that only looks like acceptance: no acceptance.
class LookalikeAcceptance : public ControlFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(LookalikeAcceptance, IsAProtocolFailure) {
    RunUpToData();
    socket->DeliverData("354 go\r\n");
    Take();
    socket->DeliverData(GetParam());
    const Lines events = Take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "SendComplete True"), 0);
    EXPECT_EQ(events.back(), "Outcome 2 109 \"Server broke the SMTP protocol: not an SMTP reply\"");
}

INSTANTIATE_TEST_SUITE_P(Replies, LookalikeAcceptance, ::testing::Values("2500 queued\r\n", "250x\r\n", "25 0\r\n"));

// A reply that grows past the framing bound ends the session; no piece of it answers.
class Overlong : public ControlFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(Overlong, ReplyEndsTheSessionAndAnswersNothing) {
    ValidSettings();
    smtp->SendMessage();
    socket->DeliverConnected();
    socket->DeliverData("220 mx\r\n");
    Take();
    socket->DeliverData(GetParam());
    const Lines events = Take();
    for (const auto& sent : socket->Sends()) EXPECT_FALSE(sent.starts_with("MAIL")) << sent;
    const std::string error = "LastError 110 \"Server reply longer than 65536 octets\"";
    EXPECT_EQ(std::count(events.begin(), events.end(), error), 1);
    EXPECT_NE(std::find(events.begin(), events.end(), "SendComplete False"), events.end());
    EXPECT_EQ(events.back(), "Outcome 2 110 \"Server reply longer than 65536 octets\"");
    EXPECT_EQ(smtp->WinsockState(), sckClosed);
}

std::string Repeated(const std::string& line, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += line;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Overlong,
    ::testing::Values(Repeated("250-extension line of a reply that goes on\r\n", 5200) + "250 end\r\n",
                      std::string(200000, 'x')),
    [](const auto& info) { return info.index == 0 ? std::string("MultiLine") : std::string("Endless"); });

// A close before the request's outcome is known: the request failed, and the host hears it
// on the classic events (LastError, SendComplete) before the Outcome.
struct CloseCase {
    const char* name;
    Lines before;
};

class ClosedUnanswered : public ControlFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosedUnanswered, IsAFailureReportedOnce) {
    ValidSettings();
    smtp->SendMessage();
    socket->DeliverConnected();
    for (const auto& reply : GetParam().before) socket->DeliverData(reply);
    Take();
    socket->DeliverClose();
    const Lines events = Take();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(Lines(events.begin() + 1, events.begin() + 4),
              (Lines{"Status 9 \"Connection closed by the server\"",
                     "LastError 105 \"Connection closed by the server\"", "SendComplete False"}));
    EXPECT_EQ(events.back(), "Outcome 2 105 \"Connection closed by the server\"");
}

INSTANTIATE_TEST_SUITE_P(Points, ClosedUnanswered,
                         ::testing::Values(CloseCase{"BeforeTheGreeting", {}}, CloseCase{"AfterHelo", {"220 mx\r\n"}},
                                           CloseCase{
                                               "AfterTheEndOfData",
                                               {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// After QUIT the outcome is known: the close that follows is the end, not a failure.
TEST_F(ControlFixture, CloseAfterTheOutcomeIsNoFailure) {
    RunUpToData();
    for (const char* reply : {"354 go\r\n", "250 queued\r\n", "221 bye\r\n"}) socket->DeliverData(reply);
    Take();
    socket->DeliverClose();
    const Lines events = Take();
    for (const auto& line : events)
        EXPECT_FALSE(line.starts_with("LastError") || line.starts_with("SendComplete")) << line;
    EXPECT_EQ(events.back(), "Outcome 0 250 \"250 queued\\r\\n\"");
}

// A connection reset while an attachment is being sent: the reset is the failure, and the
// transfer's failed send that follows is not a second one.
TEST_F(ControlFixture, ResetDuringTheAttachmentIsReportedOnce) {
    std::filesystem::current_path(TestFolder());
    std::ofstream("big.bin", std::ios::binary) << std::string(57 * 40, 'r');
    host.OnYield(10, [this] { socket->DeliverError(10054, "Connection reset by peer"); });
    ValidSettings();
    smtp->AttachFiles(TextArray::FromIndex1({"big.bin"}));
    smtp->SendMessageWithFiles();
    socket->DeliverConnected();
    for (const char* reply : {"220 mx\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"})
        socket->DeliverData(reply);
    Lines errors;
    for (const auto& line : log)
        if (line.starts_with("LastError")) errors.push_back(line);
    EXPECT_EQ(errors, Lines{"LastError 10054 \"Connection reset by peer\""});
    EXPECT_EQ(log.back(), "Outcome 2 10054 \"Connection reset by peer\"");
}

}  // namespace
}  // namespace tolvane
