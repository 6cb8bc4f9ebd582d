// The lines a person reads of a failed send: the catalogue text, then the server's own
// reply, with control characters escaped.
#include <gtest/gtest.h>

#include "cli/PersonView.h"

namespace tolvane::cli {
namespace {

using Lines = std::vector<std::string>;

struct FailureCase {
    const char* name;
    std::string reply;  // the last reply before the error
    std::int32_t number;
    std::string text;
    Lines lines;
};

class FailureLines : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureLines, SayWhy) {
    Lines printed;
    PersonView view([&](const std::string& line) { printed.push_back(line); }, nullptr);
    view.DataReturn(GetParam().reply);
    view.LastError(GetParam().number, GetParam().text);
    EXPECT_EQ(printed, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FailureLines,
    ::testing::Values(
        FailureCase{"RefusedRecipient",
                    "550 5.1.1 <nobody@example.org>: Recipient address rejected: User unknown\r\n",
                    550,
                    "Requested action not taken: mailbox unavailable",
                    {"  error 550: Requested action not taken: mailbox unavailable",
                     "  server said: 550 5.1.1 <nobody@example.org>: Recipient address rejected: User unknown"}},
        FailureCase{"SizeRefusalWithoutAFixedText",
                    "523 Message length 26214400 exceeds administrative limit\r\n",
                    7,
                    "SMTP session error",
                    {"  error 7: SMTP session error",
                     "  server said: 523 Message length 26214400 exceeds administrative limit"}},
        FailureCase{"MultiLineReply",
                    "554-5.7.1 blocked\r\n554 5.7.1 see the policy\r\n",
                    554,
                    "Transaction failed",
                    {"  error 554: Transaction failed", "  server said: 554-5.7.1 blocked",
                     "  server said: 554 5.7.1 see the policy"}},
        FailureCase{"ControlCharactersEscaped",
                    "550 \x1b]0;owned\x07 \x1b[2J gone\r\n",
                    550,
                    "Requested action not taken",
                    {"  error 550: Requested action not taken", "  server said: 550 \\x1B]0;owned\\x07 \\x1B[2J gone"}},
        FailureCase{"NoReplyForASocketError",
                    "250 ok\r\n",
                    10054,
                    "Connection reset by peer",
                    {"  error 10054: Connection reset by peer"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Printable, EscapesWhatATerminalWouldObey) {
    EXPECT_EQ(Printable("Grüße"), "Grüße");
    EXPECT_EQ(Printable("a\x9b"
                        "b"),
              "a\\x9Bb");  // not UTF-8: every high byte
    EXPECT_EQ(Printable("a\xC2\x9B"
                        "31m"),
              "a\\xC2\\x9B31m");  // a C1 control in UTF-8
    EXPECT_EQ(Printable("tab\there\x7f"), "tab\\x09here\\x7F");
}

}  // namespace
}  // namespace tolvane::cli
