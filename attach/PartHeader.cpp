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

// The name with each run of characters outside ASCII as one "_".
std::string AsciiForm(const std::string& name) {
    std::string shown;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x80)
            shown += c;
        else if (shown.empty() || shown.back() != '_')
            shown += '_';
    }
    return shown;
}

// The name for older readers (uudeview, munpack, which take a quoted value as one text): an
// ASCII name as it is; a name outside ASCII as its encoded word when one holds it, else in
// its ASCII form (several words in one quoted string come out with blanks between them, or
// as a file name too long); encoded words only for a name no line of 998 holds.
std::string QuotedName(std::string_view attribute, const std::string& name) {
    const std::size_t around = attribute.size() + 3;
    std::string shown = name;
    if (!IsAscii(name)) {
        const std::string words = EncodedWordsFor(name, HeaderCharset(name, ""), around);
        shown = words.find(' ') == std::string::npos ? words : AsciiForm(name);
    }
    const std::string quoted = QuotedString(shown);
    if (quoted.size() + around <= kMaxLine) return std::string(attribute) + "=" + quoted;
    return std::string(attribute) + "=" + QuotedString(EncodedWordsFor(shown, HeaderCharset(shown, ""), around));
}

// Content-Type carries the name for older readers, Content-Disposition the one readers
// take first: for a name outside ASCII or longer than a line of 78, its RFC 2231 form alone
// (given in both forms in one field, Python's email takes the first and ripmime appends the
// second to the first).
std::string NamedField(std::string_view field, std::string_view value, std::string_view attribute,
                       const std::string& name, bool rfc2231) {
    std::vector<std::string> parameters;
    if (rfc2231 && (!IsAscii(name) || QuotedString(name).size() + attribute.size() + 3 > kLine))
        AddExtended(attribute, name, parameters);
    else
        parameters.push_back(QuotedName(attribute, name));
    return ParameterField(field, value, parameters).value_or(std::string(field) + ": " + std::string(value) + "\r\n");
}

}  // namespace

std::string AttachmentName(const std::string& path) { return SingleLine(Trim(FileNameFromPath(path))); }

std::string ContentTypeLine(const std::string& name, const std::string& contentType) {
    std::string type = contentType.empty() ? GetContentType(name) : contentType;
    if (type.ends_with(';')) type.pop_back();
    return NamedField("Content-Type", type, "name", name, false);
}

std::string TransferEncodingLine(const std::string& encoding) {
    return "Content-Transfer-Encoding: " + encoding + "\r\n";
}

std::string ContentIdLine(const std::string& contentId) { return "Content-ID: " + contentId + "\r\n"; }

std::string DispositionLines(const std::string& name, bool isInline) {
    return NamedField("Content-Disposition", isInline ? "inline" : "attachment", "filename", name, true) + "\r\n";
}

std::string BeginLine(const std::string& name, bool eightBit) {
    return "begin 644 " + (eightBit ? name : AsciiForm(name)) + "\r\n";
}

}  // namespace tolvane
