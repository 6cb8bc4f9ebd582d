// The shared module routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/QuotedPrintable.h"
#include "modules/FileName.h"
#include "modules/HostName.h"
#include "modules/Percent.h"
#include "modules/Secret.h"
#include "modules/Text.h"
#include "runtime/EventLog.h"

namespace tolvane {
namespace {

// The bytes are read through the string's own buffer, which it still owns after Wipe: a
// wipe that only emptied the string (or zeroed its size, not its capacity) leaves them.
TEST(Modules, WipeZeroesTheTextAndTheSpareCapacityBehindIt) {
    for (const std::size_t length : {5, 40, 5000}) {
        SCOPED_TRACE(length);
        std::string text(length * 2, 'p');
        text.resize(length);  // an earlier, longer text behind the end
        const char* bytes = text.data();
        const std::size_t capacity = text.capacity();
        Wipe(text);
        EXPECT_TRUE(text.empty());
        ASSERT_EQ(text.data(), bytes);
        EXPECT_EQ(std::count(bytes, bytes + capacity, '\0'), static_cast<std::ptrdiff_t>(capacity));
    }
}

TEST(Modules, TrimAtNul) {
    EXPECT_EQ(TrimAtNul(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(TrimAtNul("abc"), "abc");
    EXPECT_EQ(TrimAtNul(std::string("\0", 1)), "");
}

TEST(Modules, FileNameFromPathSplitsAtTheLastBackslashOrSlash) {
    const std::vector<std::pair<std::string, std::string>> cases{{"C:\\Mail\\a.txt", "a.txt"},
                                                                 {"a.txt", "a.txt"},
                                                                 {"C:\\Mail\\", ""},
                                                                 {"C:/Mail/a.txt", "a.txt"},
                                                                 {"/home/alice/private/report.pdf", "report.pdf"},
                                                                 {"dir\\sub/x.bin", "x.bin"},
                                                                 {"dir/sub\\x.bin", "x.bin"},
                                                                 {"C:\\Mail\\report 1.doc ", "report 1.doc "}};
    for (const auto& [path, name] : cases) EXPECT_EQ(FileNameFromPath(path), name) << path;
}

TEST(Modules, ValidHostNamesAreRfc1123Labels) {
    const std::vector<std::pair<std::string, bool>> cases{{"vm", true},
                                                          {"mail-1.example.org", true},
                                                          {"1host", true},
                                                          {std::string(63, 'a'), true},
                                                          {"", false},
                                                          {"my box", false},
                                                          {"my_box", false},
                                                          {"-a", false},
                                                          {"a-", false},
                                                          {"a..b", false},
                                                          {"a.", false},
                                                          {".a", false},
                                                          {std::string(64, 'a'), false},
                                                          {"Tolvane SMTP Control v3.0", false},
                                                          {"h\xc3\xa9", false}};
    for (const auto& [name, valid] : cases) EXPECT_EQ(IsValidHostName(name), valid) << name;
    EXPECT_EQ(AddressLiteral("127.0.0.1"), "[127.0.0.1]");
    EXPECT_EQ(AddressLiteral("::1"), "[IPv6:::1]");
}

struct QpCase {
    std::string text, encoded;
};

TEST(Modules, QuotedPrintableKeepsLinesShortAndDecodable) {
    const std::vector<QpCase> cases{{"plain text", "plain text"},
                                    {"a=b", "a=3Db"},
                                    {"tab\tand blank \r\nnext", "tab\tand blank=20\r\nnext"},
                                    {"lf\nonly\rcr", "lf\r\nonly\r\ncr"},
                                    {"caf\xc3\xa9", "caf=C3=A9"},
                                    {std::string(76, 'x'), std::string(76, 'x')},
                                    {std::string(77, 'x'), std::string(75, 'x') + "=\r\n" + "xx"},
                                    {std::string(74, 'x') + "=", std::string(74, 'x') + "=\r\n=3D"},
                                    {"end blank ", "end blank=20"}};
    for (const auto& [text, encoded] : cases) EXPECT_EQ(QuotedPrintable(text), encoded) << text;
}

TEST(Modules, OverlongLineIsMoreThan998OctetsBetweenLineEnds) {
    EXPECT_FALSE(HasOverlongLine(std::string(998, 'x')));
    EXPECT_TRUE(HasOverlongLine(std::string(999, 'x')));
    EXPECT_FALSE(HasOverlongLine(std::string(998, 'x') + "\r\n" + std::string(998, 'x')));
    EXPECT_FALSE(HasOverlongLine(std::string(998, 'x') + "\n" + std::string(998, 'x')));
    EXPECT_TRUE(HasOverlongLine("short\r\n" + std::string(999, 'x')));
}

TEST(Modules, QuotedStringContentEscapesQuoteAndBackslash) {
    EXPECT_EQ(QuotedStringContent("plain name.txt"), "plain name.txt");
    EXPECT_EQ(QuotedStringContent("a\"b\\c"), "a\\\"b\\\\c");
    EXPECT_EQ(QuotedString("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

TEST(Modules, PercentRoundsHalvesToEven) {
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::int32_t>> cases{
        {50, 200, 25}, {1, 8, 12},  {7, 8, 88},
        {1, 200, 0},   {3, 200, 2}, {1, 3, 33},
        {2, 3, 67},    {4, 3, 133}, {5'000'000'000LL, 10'000'000'000LL, 50}};
    for (const auto& [count, total, percent] : cases)
        EXPECT_EQ(PercentOf(count, total), percent) << count << "/" << total;
}

// The steps give exactly the rising percentages that computing every count gives.
TEST(Modules, PercentStepsRiseExactlyAsEveryCountWould) {
    for (const std::int64_t total :
         {1LL, 2LL, 3LL, 7LL, 10LL, 99LL, 100LL, 101LL, 135LL, 200LL, 600LL, 1000LL, 4099LL, 25'000'000LL}) {
        for (const std::int64_t step : {1LL, 3LL, 57LL}) {
            std::vector<std::pair<std::int64_t, std::int32_t>> expected, got;  // where each percentage came
            std::int32_t last = 0;
            PercentSteps steps(total);
            for (std::int64_t count = 1; count <= total + 2 * step; count += step) {
                const std::int32_t percent = std::min(100, PercentOf(count, total));
                if (percent > last) expected.emplace_back(count, last = percent);
                if (steps.Reached(count)) got.emplace_back(count, steps.Percent());
            }
            EXPECT_EQ(got, expected) << total << " by " << step;
        }
    }
}

TEST(Modules, TrimIsSpacesOnlyAndSingleLineJoinsRuns) {
    EXPECT_EQ(Trim("  a b  "), "a b");
    EXPECT_EQ(Trim("\ta\t"), "\ta\t");
    EXPECT_TRUE(IsBlank("   "));
    EXPECT_FALSE(IsBlank(" \r "));
    EXPECT_EQ(SingleLine("a\r\n\r\nb\nc\rd"), "a b c d");
}

// Addresses that could change the command or header they go into, and the two byte
// checks of non-ASCII text and charset names.
TEST(Modules, AddressAndTextChecks) {
    EXPECT_TRUE(IsSafeAddress(" a@b.example "));
    EXPECT_TRUE(IsSafeAddress("jos\xC3\xA9@b.example"));  // bytes from 128 up are not control characters
    for (const std::string& bad : std::vector<std::string>{"a@b\r", "a@\nb", std::string("a\0b", 3), "a\tb@c",
                                                           "a\x7F@b", "a\x01@b", "<a@b", "a@b>"})
        EXPECT_FALSE(IsSafeAddress(bad)) << QuoteText(bad);
    EXPECT_TRUE(
        IsValidUtf8("Gr\xC3\xBC\xC3\x9F"
                    "e \xE2\x82\xAC \xF0\x9F\x98\x80"));
    for (const std::string bad : {"\xFC", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
        EXPECT_FALSE(IsValidUtf8(bad)) << QuoteText(bad);
    EXPECT_TRUE(IsMimeCharsetName("ISO-8859-1"));
    EXPECT_TRUE(IsMimeCharsetName("x-user_defined'+~"));
    for (const std::string& bad :
         std::vector<std::string>{"", "utf 8", "x\"; name=\"evil.exe", "\tutf-8", std::string(41, 'a')})
        EXPECT_FALSE(IsMimeCharsetName(bad)) << QuoteText(bad);
}

}  // namespace
}  // namespace tolvane
