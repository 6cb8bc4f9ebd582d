// AttachFiles: which paths are kept, and how a bad array is reported.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ControlFixture.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

class AttachFiles : public ControlFixture {
protected:
    AttachFiles() {
        dir = TestFolder();
        file = (dir / "a.txt").string();
        other = (dir / "b.txt").string();
        std::ofstream(file) << "a";
        std::ofstream(other) << "b";
        Take();
    }
    std::filesystem::path dir;
    std::string file, other;
};

TEST_F(AttachFiles, KeepsOnlyReadableFilesInOrder) {
    EXPECT_TRUE(
        smtp->AttachFiles(TextArray::FromIndex1({dir.string(), (dir / "missing").string(), "   ", file, other, file})));
    EXPECT_EQ(S::Attachments(state()), (Lines{"", file, other, file}));
    EXPECT_TRUE(S::FilesAttached(state()));
    EXPECT_TRUE(Take().empty());
}

TEST_F(AttachFiles, PathIsCheckedTrimmedAndStoredAsGiven) {
    EXPECT_TRUE(smtp->AttachFiles(TextArray::FromIndex1({"  " + file + "  "})));
    EXPECT_EQ(S::Attachments(state()), (Lines{"", "  " + file + "  "}));
}

struct BadArray {
    const char* name;
    std::function<TextArray(const std::string&)> make;
    std::string error;
};

class AttachFailures : public AttachFiles, public ::testing::WithParamInterface<BadArray> {};

TEST_P(AttachFailures, ReturnFalseWithOneLastErrorAndAnEmptyList) {
    ASSERT_TRUE(smtp->AttachFiles(TextArray::FromIndex1({file})));
    Take();
    EXPECT_FALSE(smtp->AttachFiles(GetParam().make(file)));
    EXPECT_EQ(Take(), Lines{GetParam().error});
    EXPECT_EQ(S::Attachments(state()), Lines{""});
    EXPECT_FALSE(S::FilesAttached(state()));
}

INSTANTIATE_TEST_SUITE_P(
    Arrays, AttachFailures,
    ::testing::Values(BadArray{"UpperBoundZeroIgnoresElementZero",
                               [](const std::string& f) { return TextArray(0, {f}); },
                               "LastError 3 \"No Files Attached\""},
                      BadArray{"OnlyBlanks",
                               [](const std::string&) {
                                   return TextArray::FromIndex1({"", "  "});
                               },
                               "LastError 3 \"No Files Attached\""},
                      BadArray{"ReadableOnlyInElementZero",
                               [](const std::string& f) {
                                   return TextArray(0, {f, " ", ""});
                               },
                               "LastError 3 \"No Files Attached\""},
                      BadArray{"NegativeUpperBound", [](const std::string&) { return TextArray(0, {}); },
                               "LastError 3 \"No Files Attached\""},
                      BadArray{"NoElementsAllocated", [](const std::string&) { return TextArray(); },
                               "LastError 9 \"Subscript out of range\""},
                      BadArray{"LowerBoundAboveOne",
                               [](const std::string& f) {
                                   return TextArray(2, {f, f});
                               },
                               "LastError 9 \"Subscript out of range\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AttachFiles, FileLockedAgainstReadingIsSkipped) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    const std::string locked = (dir / "locked.txt").string();
    std::ofstream(locked) << "x";
    chmod(locked.c_str(), 0);
    EXPECT_TRUE(smtp->AttachFiles(TextArray::FromIndex1({locked, file})));
    EXPECT_EQ(S::Attachments(state()), (Lines{"", file}));
}

TEST_F(AttachFiles, PipeIsSkippedWithoutBlocking) {
    const std::string pipe = (dir / "pipe").string();
    std::filesystem::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_TRUE(smtp->AttachFiles(TextArray::FromIndex1({pipe, file})));
    EXPECT_EQ(S::Attachments(state()), (Lines{"", file}));
}

}  // namespace
}  // namespace tolvane
