#pragma once
// The syntax of an address as RFC 5321 (4.1.2) has it, with the UTF-8 of RFC 6531.
#include <string>
#include <string_view>

namespace tolvane {

// True for a Mailbox: a local part that is a dot-string or a quoted string, "@", and a
// domain of letter-digit-hyphen labels or an address literal ("[192.0.2.1]",
// "[IPv6:2001:db8::1]"). UTF-8 may stand in the local part and in a label (which the host
// turns into an A-label); other bytes from 128 up may not.
bool IsMailbox(std::string_view address);

// True for a quoted string: double quotes around printable text, in which a backslash
// takes the next character as it is.
bool IsQuotedString(std::string_view text);

// The content of a quoted string, its backslashes taken out.
std::string Unquoted(std::string_view quoted);

}  // namespace tolvane
