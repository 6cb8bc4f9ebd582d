#include "attach/PartContent.h"

#include <algorithm>
#include <cstring>
#include <span>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/Constants.h>
#include "modules/Text.h"

namespace tolvane {
namespace {

[[noreturn]] void FailRead(std::string_view why = {}) {
    using namespace catalogue;
    throw RuntimeFailure(FailDeviceIo, std::string(kDeviceIo) + (why.empty() ? "" : ": " + std::string(why)));
}

}  // namespace

void PartContent::Open(const AttachmentSource& source, std::function<bool()> wait) {
    Close();
    buffer_.reset();
    if (source.reader) {
        if (source.reader->started) FailRead("the attachment's reader was read already");
        source.reader->started = true;
        reader_ = source.reader;
        length_ = reader_->size;
        wait_ = std::move(wait);
        buffer_.reset(new unsigned char[kReaderChunk]);
        position_ = filled_ = 0;
    } else if (source.bytes) {
        bytes_ = source.bytes;
        length_ = static_cast<std::int64_t>(bytes_->size());
    } else {
        file_.Open(Trim(source.path));
        length_ = file_.Length();
    }
    open_ = true;
}

bool PartContent::FillFromReader() {
    if (readerEnded_) return false;
    if (position_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + position_, filled_ - position_);
        filled_ -= position_;
        position_ = 0;
    }
    std::size_t room = kReaderChunk - filled_;
    // A reader with a size is asked for no more than its size.
    if (length_) room = std::min(room, static_cast<std::size_t>(*length_ - consumed_) - filled_);
    if (room == 0) return readerEnded_ = true, false;
    // The host may cancel (and so close this) inside its reader or the wait: both are held
    // here until they return, and the buffer stays until the next Open.
    const std::shared_ptr<SharedReader> reader = reader_;
    const std::function<bool()> wait = wait_;
    for (;;) {
        std::int64_t got = 0;
        try {
            got = reader->read(std::span<unsigned char>(buffer_.get() + filled_, room));
        } catch (...) {
            FailRead();
        }
        if (!open_) FailRead();
        if (got == kReaderPending) {
            if (!wait()) throw RuntimeFailure(SendCanceled, std::string(catalogue::ErrorText(SendCanceled)));
            if (!open_) FailRead();
            continue;
        }
        if (got < 0 || static_cast<std::uint64_t>(got) > room) FailRead();
        if (got == 0) {
            readerEnded_ = true;
            if (length_ && consumed_ + static_cast<std::int64_t>(filled_) < *length_)
                FailRead("the attachment's reader ended before its size");
            return false;
        }
        filled_ += static_cast<std::size_t>(got);
        return true;
    }
}

bool PartContent::HoldsFromReader(std::size_t count) {
    if (!open_) FailRead();
    while (filled_ - position_ < count)
        if (!FillFromReader()) return false;
    return true;
}

std::size_t PartContent::ReadOther(unsigned char* out, std::size_t count) {
    if (!open_) FailRead();
    if (bytes_) {
        const std::size_t take = std::min(count, Remaining());
        std::memcpy(out, bytes_->data() + consumed_, take);
        consumed_ += static_cast<std::int64_t>(take);
        return take;
    }
    Holds(count);
    const std::size_t take = std::min(count, filled_ - position_);
    std::memcpy(out, buffer_.get() + position_, take);
    position_ += take;
    consumed_ += static_cast<std::int64_t>(take);
    return take;
}

void PartContent::Close() noexcept {
    file_.Close();
    bytes_.reset();
    reader_.reset();
    wait_ = nullptr;
    open_ = readerEnded_ = false;
    length_.reset();
    consumed_ = 0;
}

}  // namespace tolvane
