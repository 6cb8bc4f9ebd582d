#include "modules/Mailbox.h"

#include <algorithm>

#include "modules/HostName.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

bool IsHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsAtext(char c) {
    return IsLetterOrDigit(c) || IsHigh(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsDotString(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || IsAtext(c); });
}

// A label outside ASCII is the host's to check when it makes the A-label.
bool IsLabel(std::string_view label) {
    constexpr std::size_t kMaxLabel = 63;
    const bool ldh = std::all_of(label.begin(), label.end(), [](char c) { return IsLetterOrDigit(c) || c == '-'; });
    if (ldh) return !label.empty() && label.size() <= kMaxLabel && label.front() != '-' && label.back() != '-';
    return !label.empty() &&
           std::all_of(label.begin(), label.end(), [](char c) { return IsLetterOrDigit(c) || c == '-' || IsHigh(c); });
}

bool IsDomain(std::string_view domain) {
    for (std::size_t start = 0;;) {
        const auto dot = domain.find('.', start);
        if (!IsLabel(domain.substr(start, dot - start))) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool IsQuotedText(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 32 && byte != 127;
}

}  // namespace

bool IsQuotedString(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '"' || !IsQuotedText(text[i])) return false;
        if (text[i] == '\\' && (++i + 1 >= text.size() || !IsQuotedText(text[i]))) return false;
    }
    return true;
}

std::string Unquoted(std::string_view quoted) {
    std::string text;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == '\\') ++i;
        text += quoted[i];
    }
    return text;
}

bool IsMailbox(std::string_view address) {
    const auto at = address.rfind('@');
    if (at == std::string_view::npos || !IsValidUtf8(address)) return false;
    const std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
    return (IsDotString(local) || IsQuotedString(local)) && (IsDomain(domain) || IsAddressLiteral(domain));
}

}  // namespace tolvane
