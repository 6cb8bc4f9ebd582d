// An attachment's part as a sink that only counts takes it: the part headers as they are
// written, then the encoded content counted from its length without reading it (a file's
// size, the bytes', a reader's stated size; a reader without one cannot be counted):
// base64 in lines of 76 characters, x-uuencode in lines of 45 bytes with its begin,
// zero-length and end lines, each as the encoders in this folder write them.
#include <filesystem>
#include <optional>

#include "attach/AttachmentWriter.h"
#include "attach/PartHeader.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

std::uint64_t Base64PartBytes(std::uint64_t length) {
    const std::uint64_t characters = (length + 2) / 3 * 4;
    return characters + (characters + 75) / 76 * 2 + 2;  // each line's CR LF, then the part's
}

std::uint64_t UuencodePartBytes(const std::string& beginLine, std::uint64_t length) {
    const std::uint64_t rest = length % 45;
    const std::uint64_t last = rest > 0 ? 1 + (rest + 2) / 3 * 4 + 2 : 0;
    return beginLine.size() + length / 45 * 63 + last + std::string(" \r\nend\r\n\r\n").size();
}

std::optional<std::uint64_t> ContentLength(const AttachmentSource& source) {
    if (source.reader) {
        if (!source.reader->size) return std::nullopt;
        return static_cast<std::uint64_t>(*source.reader->size);
    }
    if (source.bytes) return source.bytes->size();
    std::error_code error;
    const std::uintmax_t length = std::filesystem::file_size(Trim(source.path), error);
    if (error) return std::nullopt;
    return length;
}

}  // namespace

// False when the part's length cannot be known.
bool AttachmentWriter::CountPart(const AttachmentSource& source) {
    const auto length = ContentLength(source);
    if (!length) return false;
    WritePartHeaders(source);
    sink_.Count(uuencode_ ? UuencodePartBytes(BeginLine(source.name, eightBit_), *length) : Base64PartBytes(*length));
    return true;
}

}  // namespace tolvane
