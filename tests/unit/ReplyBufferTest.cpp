// Cutting the server's bytes into complete replies, however they were split or packed.
#include <gtest/gtest.h>

#include "session/ReplyBuffer.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

struct FramingCase {
    const char* name;
    std::string bytes;
    Lines replies;  // every complete reply, in order
    std::string rest;
};

// The replies (with where each began) and the rest, for the bytes in the given arrivals.
struct Framed {
    Lines replies;
    std::vector<std::uint64_t> starts;
    std::string rest;
    bool operator==(const Framed&) const = default;
};

Framed Frame(const Lines& arrivals) {
    ReplyBuffer buffer;
    Framed out;
    for (const auto& bytes : arrivals) {
        buffer.Append(bytes);
        while (const auto reply = buffer.Next()) {
            out.replies.push_back(reply->text);
            out.starts.push_back(reply->start);
        }
    }
    const auto rest = buffer.TakeRest();
    out.rest = rest ? rest->text : std::string();
    EXPECT_TRUE(buffer.Empty());
    return out;
}

std::ostream& operator<<(std::ostream& out, const Framed& framed) {
    return out << ::testing::PrintToString(framed.replies) << " rest " << ::testing::PrintToString(framed.rest);
}

class Framing : public ::testing::TestWithParam<FramingCase> {};

// Whole, split at every point into two arrivals, and byte by byte: the same replies.
TEST_P(Framing, GivesEachCompleteReplyOnceAtEverySplit) {
    const std::string& bytes = GetParam().bytes;
    const Framed whole = Frame({bytes});
    EXPECT_EQ(whole.replies, GetParam().replies);
    EXPECT_EQ(whole.rest, GetParam().rest);
    for (std::size_t at = 0; at <= bytes.size(); ++at)
        EXPECT_EQ(Frame({bytes.substr(0, at), bytes.substr(at)}), whole) << "split at " << at;
    Lines each;
    for (const char c : bytes) each.emplace_back(1, c);
    EXPECT_EQ(Frame(each), whole) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"Single", "250 ok\r\n", {"250 ok\r\n"}, ""},
        FramingCase{"Packed", "250 a\r\n354 b\r\n", {"250 a\r\n", "354 b\r\n"}, ""},
        FramingCase{"MultiLine", "250-a\r\n250-b\r\n250 c\r\n", {"250-a\r\n250-b\r\n250 c\r\n"}, ""},
        FramingCase{"MultiLineThenAnother",
                    "220-first\r\n220 last\r\n250 ok\r\n",
                    {"220-first\r\n220 last\r\n", "250 ok\r\n"},
                    ""},
        FramingCase{"LfOnly", "220 a\n250 b\n", {"220 a\n", "250 b\n"}, ""},
        FramingCase{"ShortLinesEndAReply", "ok\r\n\r\n250-\r\n250 x\r\n", {"ok\r\n", "\r\n", "250-\r\n250 x\r\n"}, ""},
        FramingCase{
            "DashAfterTheFourthCharacterContinuesNothing", "2500-a\r\n250 b\r\n", {"2500-a\r\n", "250 b\r\n"}, ""},
        FramingCase{"UnfinishedRestKept", "250 a\r\n25", {"250 a\r\n"}, "25"},
        FramingCase{"UnfinishedMultiLineKept", "250-a\r\n250", {}, "250-a\r\n250"}),
    [](const auto& info) { return std::string(info.param.name); });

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
// A server that never ends its reply cannot make the buffer grow without bound; every piece
// cut at the bound is marked overlong, so none can pass for a reply.
TEST(ReplyBuffer, EndlessReplyIsCutAtTheBound) {
    ReplyBuffer buffer;
    const std::string chunk(1000, 'x');
    std::size_t taken = 0;
    for (int i = 0; i < 200; ++i) {
        buffer.Append(chunk);
        while (const auto reply = buffer.Next()) {
            EXPECT_EQ(reply->text.size(), ReplyBuffer::kMaxReplyBytes);
            EXPECT_TRUE(reply->overlong);
            EXPECT_FALSE(reply->code);
            taken += reply->text.size();
        }
    }
    EXPECT_EQ(taken, 3 * ReplyBuffer::kMaxReplyBytes);

    ReplyBuffer lines;
    for (int i = 0; i < 20000; ++i) lines.Append("250-more\r\n");
    const auto reply = lines.Next();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->overlong);
    EXPECT_GE(reply->text.size(), ReplyBuffer::kMaxReplyBytes);
    EXPECT_LT(reply->text.size(), ReplyBuffer::kMaxReplyBytes + 16);
}

// Longer than the bound is overlong however it arrives: a line of one octet more, even whole;
// a reply of exactly the bound is a reply.
TEST(ReplyBuffer, LongerThanTheBoundIsOverlongWholeOrInPieces) {
    for (const std::size_t extra : {0u, 1u}) {
        const std::string line = "250 " + std::string(ReplyBuffer::kMaxReplyBytes + extra - 6, 'y') + "\r\n";
        for (const std::size_t piece : {line.size(), std::size_t{4096}}) {
            ReplyBuffer buffer;
            std::optional<Reply> reply;
            for (std::size_t at = 0; at < line.size() && !reply; at += piece) {
                buffer.Append(std::string_view(line).substr(at, piece));
                reply = buffer.Next();
            }
            ASSERT_TRUE(reply) << extra << " " << piece;
            EXPECT_EQ(reply->overlong, extra == 1) << extra << " " << piece;
            EXPECT_EQ(reply->code == 250, extra == 0) << extra << " " << piece;
        }
    }
}

}  // namespace
}  // namespace tolvane
