#pragma once
// An attachment opened for reading as raw bytes through a buffer of its own, so that
// reading a byte or a line costs no system call. The buffer exists only while the file is
// open, sized to the file up to 64 KiB (small enough to stay in the CPU's cache between
// reads, and no memory for a control that sends nothing). Throws RuntimeFailure on failure.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace tolvane {

class AttachmentFile {
public:
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    AttachmentFile() = default;
    ~AttachmentFile() { Close(); }
    AttachmentFile(const AttachmentFile&) = delete;
    AttachmentFile& operator=(const AttachmentFile&) = delete;

    void Open(const std::string& path);
    bool IsOpen() const { return descriptor_ >= 0; }
    std::int64_t Length() const { return length_; }
    // Reads exactly `count` bytes into `out`; fails on a closed file or a short read. A
    // line's worth that the buffer holds is copied here, without a call.
    void Read(unsigned char* out, std::size_t count) {
        if (count > 0 && count <= filled_ - position_) {
            std::memcpy(out, buffer_.get() + position_, count);
            position_ += count;
            return;
        }
        ReadAcross(out, count);
    }
    // Closing a file that is not open does nothing.
    void Close() noexcept;
    std::size_t BufferBytes() const { return buffer_ ? capacity_ : 0; }  // for tests

private:
    void ReadAcross(unsigned char* out, std::size_t count);  // through refills
    void Refill();

    int descriptor_ = -1;
    std::int64_t length_ = 0;
    std::unique_ptr<unsigned char[]> buffer_;  // not zero-filled: every byte read is written first
    std::size_t capacity_ = 0, position_ = 0, filled_ = 0;
};

}  // namespace tolvane
