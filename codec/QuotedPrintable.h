#pragma once
#include <string>
#include <string_view>

namespace tolvane {

// True when a line of the text (lines end at CR, LF or CR LF) is longer than the 998
// octets that RFC 5322 allows; relays refuse to pass such a message on.
bool HasOverlongLine(std::string_view text);

// The text in the quoted-printable encoding of RFC 2045: its line ends become CR LF,
// other lines are cut with soft line breaks so none exceeds 76 characters.
std::string QuotedPrintable(std::string_view text);

}  // namespace tolvane
