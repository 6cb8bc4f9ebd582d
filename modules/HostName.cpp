#include "modules/HostName.h"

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

std::string AddressLiteral(std::string_view address) {
    const bool ipv6 = address.find(':') != std::string_view::npos;
    return (ipv6 ? "[IPv6:" : "[") + std::string(address) + "]";
}

}  // namespace tolvane
