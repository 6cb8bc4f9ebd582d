#pragma once
#include <string>
#include <string_view>

namespace tolvane {

// The text as an RFC 3461 xtext, for the DSN parameters of MAIL FROM and RCPT TO: "!"
// to "~" as they are, except "+" and "=", and every other octet as "+" and two upper-case
// hex digits.
std::string Xtext(std::string_view text);

}  // namespace tolvane
