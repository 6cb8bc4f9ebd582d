#pragma once
// What smtpsend adds when the TLS mode did not fit the server: the option that does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::cli {

// The hint line for a request that failed with this LastError, if it is such a failure.
std::optional<std::string> TlsHint(std::int32_t number, std::string_view text);

}  // namespace tolvane::cli
