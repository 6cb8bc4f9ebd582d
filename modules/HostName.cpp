#include "modules/HostName.h"

#include <algorithm>

namespace tolvane {

std::string TrimAtNul(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

std::string GetLocalHostName(Host& host) {
    constexpr std::size_t kBufferSize = 50;
    try {
        const auto name = host.ComputerName(kBufferSize);
        if (!name || name->empty()) return {};
        std::string buffer = name->substr(0, kBufferSize - 1);
        buffer.erase(buffer.find_last_not_of(' ') + 1);
        return TrimAtNul(buffer);
    } catch (...) {
        return {};
    }
}

bool IsValidHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '.') {
            const char c = name[i];
            const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!letterOrDigit && c != '-') return false;
            continue;
        }
        const std::size_t length = i - labelStart;
        if (length == 0 || length > 63 || name[labelStart] == '-' || name[i - 1] == '-') return false;
        labelStart = i + 1;
    }
    return true;
}

namespace {

bool IsIpv4(std::string_view text) {
    int parts = 0;
    for (std::size_t start = 0; start <= text.size(); ++parts) {
        const auto end = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        if (std::stoi(std::string(part)) > 255) return false;
        start = end + 1;
    }
    return parts == 4;
}

// Groups of up to four hex digits between colons, one "::" at most, an IPv4 tail allowed.
bool IsIpv6(std::string_view text) {
    const auto lastColon = text.rfind(':');
    if (lastColon == std::string_view::npos) return false;
    std::size_t groups = 0;
    std::string_view hex = text;
    if (text.find('.') != std::string_view::npos) {
        if (!IsIpv4(text.substr(lastColon + 1))) return false;
        hex = text.substr(0, lastColon + 1);
        groups = 2;
    }
    const auto gap = hex.find("::");
    if (gap != std::string_view::npos && hex.find("::", gap + 1) != std::string_view::npos) return false;
    for (std::size_t start = 0; start < hex.size();) {
        const auto end = std::min(hex.find(':', start), hex.size());
        const std::string_view group = hex.substr(start, end - start);
        if (group.size() > 4 || group.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return false;
        if (!group.empty()) ++groups;
        start = end + 1;
    }
    return gap != std::string_view::npos ? groups < 8 : groups == 8;
}

}  // namespace

bool IsAddressLiteral(std::string_view literal) {
    if (literal.size() < 3 || literal.front() != '[' || literal.back() != ']') return false;
    const std::string_view inside = literal.substr(1, literal.size() - 2);
    if (inside.starts_with("IPv6:")) return IsIpv6(inside.substr(5));
    return IsIpv4(inside);
}

std::string AddressLiteral(std::string_view address) {
    const bool ipv6 = address.find(':') != std::string_view::npos;
    return (ipv6 ? "[IPv6:" : "[") + std::string(address) + "]";
}

}  // namespace tolvane
