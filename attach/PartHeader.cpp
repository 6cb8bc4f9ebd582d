#include "attach/PartHeader.h"

#include <cstdio>

#include "attach/ContentType.h"
#include "message/HeaderField.h"
#include "modules/FileName.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

// A name parameter's quoted value: the name, or for a name that is not ASCII its encoded
// word(s), which older readers decode there.
std::string QuotedName(const std::string& name) {
    const std::string shown = IsAscii(name) ? name : EncodedWordsFor(name, HeaderCharset(name, ""), 0);
    return QuotedString(shown);
}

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

}  // namespace

std::string AttachmentName(const std::string& path) { return SingleLine(Trim(FileNameFromPath(path))); }

// A name that is not ASCII also goes in the RFC 2231 form, which readers prefer.
std::string ContentTypeLine(const std::string& name) {
    std::string line = "Content-Type: " + GetContentType(name) + " name=" + QuotedName(name);
    if (!IsAscii(name)) line += ";\r\n name*=" + ExtendedValue(name);
    return line + "\r\n";
}

std::string TransferEncodingLine(const std::string& encoding) {
    return "Content-Transfer-Encoding: " + encoding + "\r\n";
}

std::string DispositionLines(const std::string& name) {
    std::string line = "Content-Disposition: attachment; filename=" + QuotedName(name);
    if (!IsAscii(name)) line += ";\r\n filename*=" + ExtendedValue(name);
    return line + "\r\n\r\n";
}

}  // namespace tolvane
