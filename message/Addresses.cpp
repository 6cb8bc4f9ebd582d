#include "message/Addresses.h"

#include "message/HeaderField.h"
#include "modules/Text.h"

namespace tolvane {

std::optional<std::string> WireAddress(const std::string& address, bool utf8, Host& host) {
    std::string trimmed = Trim(address);
    if (IsAscii(trimmed) || utf8) return trimmed;
    const auto at = trimmed.rfind('@');
    if (at == std::string::npos || !IsAscii(trimmed.substr(0, at))) return std::nullopt;
    const auto domain = host.AsciiDomain(trimmed.substr(at + 1));
    if (!domain || domain->empty() || !IsAscii(*domain) || !IsSafeAddress(*domain)) return std::nullopt;
    return trimmed.substr(0, at + 1) + *domain;
}

}  // namespace tolvane
