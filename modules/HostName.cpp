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

}  // namespace tolvane
