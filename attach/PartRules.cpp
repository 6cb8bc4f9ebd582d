#include "attach/PartRules.h"

#include <algorithm>

#include <tolvane/smtp/Catalogue.h>
#include "attach/AttachmentList.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

constexpr std::size_t kMaxContentId = 998 - std::string_view("Content-ID: ").size();

bool IsAtext(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsDotAtomText(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || IsAtext(c); });
}

bool IsNoFoldLiteral(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    return std::all_of(text.begin() + 1, text.end() - 1,
                       [](char c) { return c >= 33 && c <= 126 && c != '[' && c != '\\' && c != ']'; });
}

// RFC 2045 token: printable ASCII but blanks and tspecials.
bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c > 32 && c < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
    });
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 32 || byte == 127;
    });
}

RuntimeFailure Refusal(std::int32_t number, std::string_view text, std::string_view what) {
    return RuntimeFailure(number, std::string(text) + ": " + SingleLine(what));
}

}  // namespace

std::optional<std::string> ContentId(std::string_view given) {
    std::string id = Trim(given);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    const auto at = id.find('@');
    const std::string_view left = std::string_view(id).substr(0, at);
    if (!IsDotAtomText(left)) return std::nullopt;
    if (at != std::string::npos) {
        const std::string_view right = std::string_view(id).substr(at + 1);
        if (!IsDotAtomText(right) && !IsNoFoldLiteral(right)) return std::nullopt;
    }
    // "Content-ID: <id>" within a line of 998 octets: a msg-id has no blank to fold at.
    if (id.size() + 2 > kMaxContentId) return std::nullopt;
    return "<" + id + ">";
}

bool IsContentType(std::string_view type) {
    const std::string_view media = type.substr(0, type.find(';'));
    const auto slash = media.find('/');
    if (slash == std::string_view::npos || !IsToken(media.substr(0, slash)) || !IsToken(media.substr(slash + 1)))
        return false;
    return std::all_of(type.begin(), type.end(), [](char c) { return c >= 32 && c < 127; });
}

std::optional<RuntimeFailure> RefusalOf(const AttachmentSource& source) {
    using namespace catalogue;
    if (IsBlank(source.name) || HasControl(source.name))
        return Refusal(kPartNameInvalidNumber, kPartNameInvalid, source.name);
    if (!source.contentType.empty() && !IsContentType(source.contentType))
        return Refusal(kContentTypeInvalidNumber, kContentTypeInvalid, source.contentType);
    if (source.reader && !source.reader->read) return Refusal(FailDeviceIo, kDeviceIo, "no reader");
    if (!source.reader && !source.bytes && CheckFilePath(source.path) != 1)
        return Refusal(FailFileNotFound, kFileNotFound, source.path);
    return std::nullopt;
}

}  // namespace tolvane
