#pragma once
#include <string>
#include <string_view>

#include "control/Host.h"

namespace tolvane {

// The text up to, not including, its first NUL character.
std::string TrimAtNul(std::string_view text);
// The local computer name (at most 49 characters), or the empty text when it cannot be read.
std::string GetLocalHostName(Host& host);

}  // namespace tolvane
