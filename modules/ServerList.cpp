#include "modules/ServerList.h"

#include <charconv>

#include "modules/Text.h"

namespace tolvane {
namespace {

std::optional<std::int32_t> PortNumber(std::string_view digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int32_t port = 0;
    const auto error = std::from_chars(digits.data(), digits.data() + digits.size(), port).ec;
    if (error != std::errc() || port < 1 || port > 65535) return std::nullopt;
    return port;
}

std::optional<ServerEntry> ParseEntry(std::string_view text) {
    constexpr auto npos = std::string_view::npos;
    std::string_view host = text;  // a name, an IPv4 address or a bare IPv6 address
    std::optional<std::string_view> port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == npos) return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
    } else if (const auto colon = text.find(':'); colon != npos && text.find(':', colon + 1) == npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    ServerEntry entry{std::string(host), 0, std::string(text)};
    if (port) {
        const auto number = PortNumber(*port);
        if (!number) return std::nullopt;
        entry.port = *number;
    }
    return entry;
}

}  // namespace

std::optional<std::vector<ServerEntry>> ParseServerList(std::string_view text) {
    std::vector<ServerEntry> entries;
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        const auto entry =
            ParseEntry(Trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
        if (!entry) return std::nullopt;
        entries.push_back(*entry);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (entries.size() == 1) entries.front().label = text;
    return entries;
}

}  // namespace tolvane
