#pragma once
#include <cstdint>
#include <system_error>

namespace tolvane {

// The socket error number (a WinsockErrorConstants value) for a network error.
std::int16_t SocketErrorNumber(const std::error_code& error);

}  // namespace tolvane
