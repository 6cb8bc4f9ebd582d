// The shared module routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "message/LongDate.h"
#include "message/QuotedPrintable.h"
#include "modules/FileName.h"
#include "modules/HostName.h"
#include "modules/Percent.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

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
    const std::vector<std::pair<std::string, bool>> cases{
        {"vm", true}, {"mail-1.example.org", true}, {"1host", true}, {std::string(63, 'a'), true},
        {"", false}, {"my box", false}, {"my_box", false}, {"-a", false}, {"a-", false}, {"a..b", false},
        {"a.", false}, {".a", false}, {std::string(64, 'a'), false}, {"Tolvane SMTP Control v3.0", false},
        {"h\xc3\xa9", false}};
    for (const auto& [name, valid] : cases) EXPECT_EQ(IsValidHostName(name), valid) << name;
    EXPECT_EQ(AddressLiteral("127.0.0.1"), "[127.0.0.1]");
    EXPECT_EQ(AddressLiteral("::1"), "[IPv6:::1]");
}

struct QpCase {
    std::string text, encoded;
};

TEST(Modules, QuotedPrintableKeepsLinesShortAndDecodable) {
    const std::vector<QpCase> cases{
        {"plain text", "plain text"},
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
}

TEST(Modules, PercentRoundsHalvesToEven) {
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::int32_t>> cases{
        {50, 200, 25}, {1, 8, 12}, {7, 8, 88}, {1, 200, 0}, {3, 200, 2}, {1, 3, 33}, {2, 3, 67}, {4, 3, 133},
        {5'000'000'000LL, 10'000'000'000LL, 50}};
    for (const auto& [count, total, percent] : cases) EXPECT_EQ(PercentOf(count, total), percent) << count << "/" << total;
}

// The steps give exactly the rising percentages that computing every count gives.
TEST(Modules, PercentStepsRiseExactlyAsEveryCountWould) {
    for (const std::int64_t total : {1LL, 2LL, 3LL, 7LL, 10LL, 99LL, 100LL, 101LL, 135LL, 1000LL, 4099LL, 25'000'000LL}) {
        for (const std::int64_t step : {1LL, 3LL, 57LL}) {
            std::vector<std::int32_t> expected, got;
            std::int32_t last = 0;
            PercentSteps steps(total);
            for (std::int64_t count = 1; count <= total + 2 * step; count += step) {
                const std::int32_t percent = std::min(100, PercentOf(count, total));
                if (percent > last) expected.push_back(last = percent);
                if (steps.Reached(count)) got.push_back(steps.Percent());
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

TEST(Modules, LongDateIsUsEnglishWhateverTheLocale) {
    EXPECT_EQ(LongDate({2026, 12, 22, 0, 0, 0}), "Tuesday, December 22, 2026");
    EXPECT_EQ(LongDate({2024, 2, 29, 0, 0, 0}), "Thursday, February 29, 2024");
    EXPECT_EQ(TimeOfDay({0, 1, 1, 7, 3, 9}), "07:03:09");
}

}  // namespace
}  // namespace tolvane
