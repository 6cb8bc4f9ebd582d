#include "attach/AttachmentFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <tolvane/smtp/Catalogue.h>
#include <tolvane/smtp/RuntimeFailure.h>

namespace tolvane {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

[[noreturn]] void FailOpen(int error) {
    using namespace catalogue;
    if (error == ENOENT || error == ENOTDIR)
        throw RuntimeFailure(FailFileNotFound, std::string(kFileNotFound));
    throw RuntimeFailure(FailPathAccess, std::string(kPathAccess) + ": " + std::strerror(error));
}

[[noreturn]] void FailRead() {
    using namespace catalogue;
    throw RuntimeFailure(FailDeviceIo, std::string(kDeviceIo));
}

}  // namespace

void AttachmentFile::Open(const std::string& path) {
    Close();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) FailOpen(errno);
    struct stat info{};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        std::fclose(file);
        FailOpen(error);
    }
    file_ = file;
    length_ = info.st_size;
    buffer_.resize(kBufferSize);
    position_ = filled_ = 0;
}

void AttachmentFile::Refill() {
    if (!file_) FailRead();
    filled_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    position_ = 0;
    if (filled_ == 0) FailRead();
}

void AttachmentFile::Read(unsigned char* out, std::size_t count) {
    while (count > 0) {
        if (position_ == filled_) Refill();
        const std::size_t take = std::min(count, filled_ - position_);
        std::memcpy(out, buffer_.data() + position_, take);
        position_ += take;
        out += take;
        count -= take;
    }
}

void AttachmentFile::Close() noexcept {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    position_ = filled_ = 0;
}

}  // namespace tolvane
