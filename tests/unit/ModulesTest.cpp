// The shared module routines.
#include <gtest/gtest.h>

#include "message/LongDate.h"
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

TEST(Modules, FileNameFromPathSplitsOnlyAtBackslash) {
    const std::vector<std::pair<std::string, std::string>> cases{{"C:\\Mail\\a.txt", "a.txt"},
                                                                 {"a.txt", "a.txt"},
                                                                 {"C:\\Mail\\", ""},
                                                                 {"C:/Mail/a.txt", "C:/Mail/a.txt"},
                                                                 {"C:\\Mail\\report 1.doc ", "report 1.doc "}};
    for (const auto& [path, name] : cases) EXPECT_EQ(FileNameFromPath(path), name) << path;
}

TEST(Modules, PercentRoundsHalvesToEven) {
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::int32_t>> cases{
        {50, 200, 25}, {1, 8, 12}, {7, 8, 88}, {1, 200, 0}, {3, 200, 2}, {1, 3, 33}, {2, 3, 67}, {4, 3, 133},
        {5'000'000'000LL, 10'000'000'000LL, 50}};
    for (const auto& [count, total, percent] : cases) EXPECT_EQ(PercentOf(count, total), percent) << count << "/" << total;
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
