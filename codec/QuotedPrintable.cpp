#include "codec/QuotedPrintable.h"

namespace tolvane {
namespace {

constexpr std::size_t kMaxLineOctets = 998;
constexpr std::size_t kMaxEncodedLine = 76;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// One byte as it stands in an encoded line: itself, or "=" and two hex digits.
std::string EncodedByte(unsigned char byte, bool atLineEnd) {
    const bool blank = byte == ' ' || byte == '\t';
    const bool literal = (byte >= 33 && byte <= 126 && byte != '=') || (blank && !atLineEnd);
    if (literal) return std::string(1, static_cast<char>(byte));
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'=', kHex[byte >> 4], kHex[byte & 15]};
}

}  // namespace

bool HasOverlongLine(std::string_view text) {
    std::size_t length = 0;
    for (const char c : text) {
        length = IsLineEnd(c) ? 0 : length + 1;
        if (length > kMaxLineOctets) return true;
    }
    return false;
}

std::string QuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsLineEnd(c)) {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
            column = 0;
            continue;
        }
        const bool atLineEnd = i + 1 == text.size() || IsLineEnd(text[i + 1]);
        const std::string encoded = EncodedByte(static_cast<unsigned char>(c), atLineEnd);
        // Room is left for the "=" of a soft line break, unless this is the line's last byte.
        const std::size_t limit = atLineEnd ? kMaxEncodedLine : kMaxEncodedLine - 1;
        if (column + encoded.size() > limit) {
            out += "=\r\n";
            column = 0;
        }
        out += encoded;
        column += encoded.size();
    }
    return out;
}

}  // namespace tolvane
