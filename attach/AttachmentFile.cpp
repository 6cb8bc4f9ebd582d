#include "attach/AttachmentFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/RuntimeFailure.h>

namespace tolvane {
namespace {

[[noreturn]] void FailOpen(int error) {
    using namespace catalogue;
    if (error == ENOENT || error == ENOTDIR) throw RuntimeFailure(FailFileNotFound, std::string(kFileNotFound));
    throw RuntimeFailure(FailPathAccess, std::string(kPathAccess) + ": " + std::strerror(error));
}

[[noreturn]] void FailRead() {
    using namespace catalogue;
    throw RuntimeFailure(FailDeviceIo, std::string(kDeviceIo));
}

}  // namespace

void AttachmentFile::Open(const std::string& path) {
    Close();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) FailOpen(errno);
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(descriptor);
        FailOpen(error);
    }
    descriptor_ = descriptor;
    length_ = info.st_size;
    capacity_ = std::clamp<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(length_, 0)), 1, kBufferBytes);
    buffer_.reset(new unsigned char[capacity_]);
    position_ = filled_ = 0;
}

void AttachmentFile::Refill() {
    if (descriptor_ < 0) FailRead();
    ssize_t got;
    do {
        got = ::read(descriptor_, buffer_.get(), capacity_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) FailRead();
    filled_ = static_cast<std::size_t>(got);
    position_ = 0;
}

void AttachmentFile::ReadAcross(unsigned char* out, std::size_t count) {
    while (count > 0) {
        if (position_ == filled_) Refill();
        const std::size_t take = std::min(count, filled_ - position_);
        std::memcpy(out, buffer_.get() + position_, take);
        position_ += take;
        out += take;
        count -= take;
    }
}

void AttachmentFile::Close() noexcept {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    buffer_.reset();
    capacity_ = position_ = filled_ = 0;
}

}  // namespace tolvane
