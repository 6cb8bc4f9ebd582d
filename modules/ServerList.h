#pragma once
// ServerName as a list of servers to try in turn: "host[:port],host[:port],...". An IPv6
// address takes brackets when it has a port ("[::1]:2525"); a bare IPv6 address ("::1") is a
// host without one. An entry without a port uses ServerPort.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct ServerEntry {
    std::string host;       // as the socket connects to it and TLS checks it: trimmed, no brackets
    std::int32_t port = 0;  // 0: none given
    std::string label;      // as the Status texts name it: the entry trimmed, or the whole text
                            // as stored when it is the only entry
};

// The entries in order; nothing when an entry is empty or its port is not a number from 1 to 65535.
std::optional<std::vector<ServerEntry>> ParseServerList(std::string_view text);

}  // namespace tolvane
