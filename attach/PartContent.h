#pragma once
// What an encoder reads a part's content from, whatever holds it: a file (through
// AttachmentFile's buffer), bytes in memory, or the host's reader (through a buffer of its
// own, filled a chunk at a time, so that nothing holds the whole content). Throws
// RuntimeFailure on failure; a content with a length is read for exactly that many bytes.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "attach/AttachmentFile.h"
#include "attach/AttachmentSource.h"

namespace tolvane {

class PartContent {
public:
    static constexpr std::size_t kReaderChunk = 64 * 1024;

    // `wait` runs while a reader has nothing yet (it yields to the host); it returns false
    // when the send was cancelled meanwhile.
    void Open(const AttachmentSource& source, std::function<bool()> wait);
    bool IsOpen() const { return open_; }
    // Nothing for a reader without a size.
    std::optional<std::int64_t> Length() const { return length_; }
    // At least `count` more bytes are there (a reader is asked for them if need be).
    bool Holds(std::size_t count) { return open_ && !reader_ ? Remaining() >= count : HoldsFromReader(count); }
    // `count` bytes, fewer only where the content ends. A file's line is read here, inline.
    std::size_t ReadUpTo(unsigned char* out, std::size_t count) {
        if (!open_ || reader_ || bytes_) return ReadOther(out, count);
        const std::size_t take = std::min(count, Remaining());
        file_.Read(out, take);
        consumed_ += static_cast<std::int64_t>(take);
        return take;
    }
    void Close() noexcept;

private:
    // Of a content with a length.
    std::size_t Remaining() const { return static_cast<std::size_t>(std::max<std::int64_t>(*length_ - consumed_, 0)); }
    bool HoldsFromReader(std::size_t count);                       // or fails on a closed content
    std::size_t ReadOther(unsigned char* out, std::size_t count);  // bytes, a reader, or fails on a closed content
    bool FillFromReader();                                         // false once the reader has ended

    bool open_ = false;
    std::optional<std::int64_t> length_;
    std::int64_t consumed_ = 0;
    AttachmentFile file_;
    std::shared_ptr<const std::string> bytes_;
    std::shared_ptr<SharedReader> reader_;
    std::function<bool()> wait_;
    std::unique_ptr<unsigned char[]> buffer_;  // a reader's chunk
    std::size_t position_ = 0, filled_ = 0;
    bool readerEnded_ = false;
};

}  // namespace tolvane
