#include "attach/PartHeader.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "attach/ContentType.h"
#include "message/HeaderField.h"
#include "modules/FileName.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

constexpr std::size_t kLine = 78, kMaxLine = 998;

bool InRange(char c, char low, char high) { return c >= low && c <= high; }

// RFC 2231: charset'' then every byte outside the attribute characters as %HH.
std::string ExtendedValue(const std::string& name) {
    std::string value = HeaderCharset(name, "") + "''";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (plain) {
            value += c;
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", byte);
        value += hex;
    }
    return value;
}

// The RFC 2231 form, which newer readers prefer: attribute*= when it fits a line, else the
// continuations attribute*0*=, attribute*1*=, ... of a line each, never splitting a %HH.
void AddExtended(std::string_view attribute, const std::string& name, std::vector<std::string>& parameters) {
    const std::string value = ExtendedValue(name);
    const std::string whole = std::string(attribute) + "*=" + value;
    if (whole.size() + 2 <= kLine) return parameters.push_back(whole);
    for (std::size_t at = 0, index = 0; at < value.size(); ++index) {
        const std::string head = std::string(attribute) + "*" + std::to_string(index) + "*=";
        std::size_t take = std::min(kLine - 2 - head.size(), value.size() - at);
        if (at + take < value.size()) {
            if (value[at + take - 1] == '%')
                take -= 1;
            else if (value[at + take - 2] == '%')
                take -= 2;
            // Nor a UTF-8 character, for readers that decode each segment on its own.
            while (take > 3 && value[at + take] == '%' && InRange(value[at + take + 1], '8', 'B')) take -= 3;
        }
        parameters.push_back(head + value.substr(at, take));
        at += take;
    }
}

// The name's parameters: attribute="..." for every reader (for a name outside ASCII, or one
// too long for a line of 998, its encoded words inside the quotes, which older readers decode
// there), and for a name outside ASCII or longer than a line of 78 also its RFC 2231 form.
std::vector<std::string> NameParameters(std::string_view attribute, const std::string& name) {
    std::string quoted = QuotedString(name);
    const std::size_t lineOfItsOwn = attribute.size() + quoted.size() + 3;
    if (!IsAscii(name) || lineOfItsOwn > kMaxLine)
        quoted = QuotedString(EncodedWordsFor(name, HeaderCharset(name, ""), attribute.size() + 3));
    std::vector<std::string> parameters = {std::string(attribute) + "=" + quoted};
    if (!IsAscii(name) || lineOfItsOwn > kLine) AddExtended(attribute, name, parameters);
    return parameters;
}

// "Name: value; attribute=...": a name that cannot be written within 998 octets a line (it
// never comes to that: the name is folded at its encoded words) would be left out.
std::string NamedField(std::string_view field, std::string_view value, std::string_view attribute,
                       const std::string& name) {
    return ParameterField(field, value, NameParameters(attribute, name))
        .value_or(std::string(field) + ": " + std::string(value) + "\r\n");
}

}  // namespace

std::string AttachmentName(const std::string& path) { return SingleLine(Trim(FileNameFromPath(path))); }

std::string ContentTypeLine(const std::string& name, const std::string& contentType) {
    std::string type = contentType.empty() ? GetContentType(name) : contentType;
    if (type.ends_with(';')) type.pop_back();
    return NamedField("Content-Type", type, "name", name);
}

std::string TransferEncodingLine(const std::string& encoding) {
    return "Content-Transfer-Encoding: " + encoding + "\r\n";
}

std::string ContentIdLine(const std::string& contentId) { return "Content-ID: " + contentId + "\r\n"; }

std::string DispositionLines(const std::string& name, bool isInline) {
    return NamedField("Content-Disposition", isInline ? "inline" : "attachment", "filename", name) + "\r\n";
}

std::string BeginLine(const std::string& name, bool eightBit) {
    if (eightBit || IsAscii(name)) return "begin 644 " + name + "\r\n";
    const bool utf8 = IsValidUtf8(name);
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            shown += c;
        else if (!utf8 || byte >= 0xC0)  // one "_" for each character, not each byte of it
            shown += '_';
    }
    return "begin 644 " + shown + "\r\n";
}

}  // namespace tolvane
