#pragma once
// An attachment opened for reading as raw bytes through a buffer of its own, so that
// reading a byte or a line costs no system call. Throws RuntimeFailure on failure.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvane {

class AttachmentFile {
public:
    AttachmentFile() = default;
    ~AttachmentFile() { Close(); }
    AttachmentFile(const AttachmentFile&) = delete;
    AttachmentFile& operator=(const AttachmentFile&) = delete;

    void Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    std::int64_t Length() const { return length_; }
    // Reads exactly `count` bytes into `out`; fails on a closed file or a short read.
    void Read(unsigned char* out, std::size_t count);
    // Closing a file that is not open does nothing.
    void Close() noexcept;

private:
    void Refill();

    std::FILE* file_ = nullptr;
    std::int64_t length_ = 0;
    std::vector<unsigned char> buffer_;
    std::size_t position_ = 0, filled_ = 0;
};

}  // namespace tolvane
