#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The host's extra header lines as they go out: CR LF line ends, empty and blank-only lines
// dropped (an empty line would end the header section early), each line folded at white
// space, the value of a line that is not ASCII as encoded words (in `charset` unless it is
// UTF-8). Nothing when a line has no blank at which it could be folded under 998 octets.
std::optional<std::string> ExtraHeaderFields(std::string_view extra, std::string_view charset);

// Whether one of the extra header lines is the field `name` (any case).
bool CarriesField(std::string_view extra, std::string_view name);

}  // namespace tolvane
