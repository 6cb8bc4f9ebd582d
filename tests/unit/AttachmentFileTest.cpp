// The attachment reader: its buffer exists only while a file is open and is sized to the
// file up to 64 KiB; reads across its refills give the file's bytes exactly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tolvane/smtp/RuntimeFailure.h>
#include "attach/AttachmentFile.h"

namespace tolvane {
namespace {

class AttachmentFileTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(folder_);
        const auto path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path folder_ =
        std::filesystem::temp_directory_path() / ("attachment-file-test-" + std::to_string(::getpid()));
};

TEST_F(AttachmentFileTest, BufferIsSizedToTheFileUpTo64KiBAndGoesAtClose) {
    struct Row {
        std::size_t size, buffer;
    };
    for (const Row& row : {Row{0, 1}, Row{10, 10}, Row{65536, 65536}, Row{1 << 20, 65536}}) {
        SCOPED_TRACE(row.size);
        AttachmentFile file;
        EXPECT_EQ(file.BufferBytes(), 0u);
        file.Open(Write(std::string("f").append(std::to_string(row.size)), std::string(row.size, 'a')));
        EXPECT_EQ(file.BufferBytes(), row.buffer);
        EXPECT_EQ(file.Length(), static_cast<std::int64_t>(row.size));
        file.Close();
        EXPECT_EQ(file.BufferBytes(), 0u);
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(AttachmentFileTest, ReadsAcrossRefillsGiveTheBytesAndAShortReadFails) {
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    AttachmentFile file;
    file.Open(Write("pattern", bytes));
    std::string read;
    std::vector<unsigned char> line(57);
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::size_t take = std::min(left, line.size());
        file.Read(line.data(), take);
        read.append(reinterpret_cast<const char*>(line.data()), take);
        left -= take;
    }
    EXPECT_EQ(read, bytes);
    EXPECT_THROW(file.Read(line.data(), 1), RuntimeFailure);
}

}  // namespace
}  // namespace tolvane
