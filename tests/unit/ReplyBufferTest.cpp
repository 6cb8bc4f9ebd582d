// Cutting the server's bytes into complete replies, however they were split or packed.
#include <gtest/gtest.h>

#include "session/ReplyBuffer.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

struct FramingCase {
    const char* name;
    Lines arrivals;
    Lines replies;  // every complete reply, in order
    std::string rest;
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, GivesEachCompleteReplyOnce) {
    ReplyBuffer buffer;
    Lines got;
    for (const auto& bytes : GetParam().arrivals) {
        buffer.Append(bytes);
        while (const auto reply = buffer.Next()) got.push_back(reply->text);
    }
    EXPECT_EQ(got, GetParam().replies);
    const auto rest = buffer.TakeRest();
    EXPECT_EQ(rest ? rest->text : std::string(), GetParam().rest);
    EXPECT_TRUE(buffer.Empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"Single", {"250 ok\r\n"}, {"250 ok\r\n"}, ""},
        FramingCase{"Packed", {"250 a\r\n354 b\r\n"}, {"250 a\r\n", "354 b\r\n"}, ""},
        FramingCase{"MultiLine", {"250-a\r\n250-b\r\n250 c\r\n"}, {"250-a\r\n250-b\r\n250 c\r\n"}, ""},
        FramingCase{"MultiLineSplitInsideTheDash", {"250", "-a\r\n2", "50 c\r\n"}, {"250-a\r\n250 c\r\n"}, ""},
        FramingCase{"LfOnly", {"220 a\n250 b\n"}, {"220 a\n", "250 b\n"}, ""},
        FramingCase{"ShortLinesEndAReply", {"ok\r\n\r\n250-\r\n250 x\r\n"}, {"ok\r\n", "\r\n", "250-\r\n250 x\r\n"}, ""},
        FramingCase{"UnfinishedRestKept", {"250 a\r\n25"}, {"250 a\r\n"}, "25"},
        FramingCase{"UnfinishedMultiLineKept", {"250-a\r\n250"}, {}, "250-a\r\n250"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyBuffer, ByteByByteGivesTheSameReplies) {
    const std::string bytes = "220-first\r\n220 last\r\n250 ok\r\n";
    ReplyBuffer buffer;
    Lines got;
    for (const char c : bytes) {
        buffer.Append(std::string(1, c));
        while (const auto reply = buffer.Next()) got.push_back(reply->text);
    }
    EXPECT_EQ(got, (Lines{"220-first\r\n220 last\r\n", "250 ok\r\n"}));
}

TEST(ReplyBuffer, StartCountsEveryByteSinceClear) {
    ReplyBuffer buffer;
    buffer.Append("250 a\r\n354 b\r\n");
    EXPECT_EQ(buffer.Next()->start, 0u);
    EXPECT_EQ(buffer.Next()->start, 7u);
    buffer.Append("221 c\r\n");
    EXPECT_EQ(buffer.Next()->start, 14u);
    EXPECT_EQ(buffer.Received(), 21u);
    buffer.Clear();
    buffer.Append("220 d\r\n");
    EXPECT_EQ(buffer.Next()->start, 0u);
}

// A server that never ends its reply cannot make the buffer grow without bound.
TEST(ReplyBuffer, EndlessReplyIsCutAtTheBound) {
    ReplyBuffer buffer;
    const std::string chunk(1000, 'x');
    std::size_t taken = 0;
    for (int i = 0; i < 200; ++i) {
        buffer.Append(chunk);
        while (const auto reply = buffer.Next()) {
            EXPECT_EQ(reply->text.size(), ReplyBuffer::kMaxReplyBytes);
            taken += reply->text.size();
        }
    }
    EXPECT_EQ(taken, 3 * ReplyBuffer::kMaxReplyBytes);

    ReplyBuffer lines;
    for (int i = 0; i < 20000; ++i) lines.Append("250-more\r\n");
    const auto reply = lines.Next();
    ASSERT_TRUE(reply);
    EXPECT_GE(reply->text.size(), ReplyBuffer::kMaxReplyBytes);
    EXPECT_LT(reply->text.size(), ReplyBuffer::kMaxReplyBytes + 16);
}

}  // namespace
}  // namespace tolvane
