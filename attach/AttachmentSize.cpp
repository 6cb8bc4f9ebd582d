// MeasureAttachments: what SendAttachments would send, counted from the files' sizes
// without reading them: the delimiter and part headers as they are written, base64 in lines
// of 76 characters, x-uuencode in lines of 45 bytes with its begin, zero-length and end
// lines, each as the encoders in this folder write them.
#include <filesystem>

#include "attach/PartHeader.h"
#include "control/ListBounds.h"
#include "control/SmtpControl.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

std::uint64_t Base64PartBytes(std::uint64_t length) {
    const std::uint64_t characters = (length + 2) / 3 * 4;
    return characters + (characters + 75) / 76 * 2 + 2;  // each line's CR LF, then the part's
}

std::uint64_t UuencodePartBytes(const std::string& name, std::uint64_t length) {
    const std::uint64_t rest = length % 45;
    const std::uint64_t last = rest > 0 ? 1 + (rest + 2) / 3 * 4 + 2 : 0;
    return ("begin 644 " + name + "\r\n").size() + length / 45 * 63 + last + std::string(" \r\nend\r\n\r\n").size();
}

}  // namespace

void SmtpControl::MeasureAttachments(const std::string& delimiter) {
    const std::int64_t count = UpperBound(send_.attachmentList);
    for (std::int64_t i = 1; i <= count; ++i) {
        const std::string path = Element(send_.attachmentList, i);
        std::error_code error;
        const std::uintmax_t length = std::filesystem::file_size(Trim(path), error);
        if (error) {
            send_.measureFailed = true;
            return;
        }
        const std::string name = AttachmentName(path);
        SendMessageData(delimiter + std::string(catalogue::kCrLf));
        SendMessageData(ContentTypeLine(name));
        SendMessageData(TransferEncodingLine(settings_.encodeFlag ? "x-uuencode" : "base64"));
        SendMessageData(DispositionLines(name));
        *send_.measured += settings_.encodeFlag ? UuencodePartBytes(name, length) : Base64PartBytes(length);
    }
}

}  // namespace tolvane
