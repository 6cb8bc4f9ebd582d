#pragma once
#include <string>
#include <string_view>

#include <tolvane/smtp/Host.h>

namespace tolvane {

// The text up to, not including, its first NUL character.
std::string TrimAtNul(std::string_view text);
// The local computer name (at most 49 characters), or the empty text when it cannot be read.
std::string GetLocalHostName(Host& host);
// True for a host name as RFC 1123 has it: dot-separated labels of letters, digits and
// hyphens, 1 to 63 characters each, neither beginning nor ending with a hyphen.
bool IsValidHostName(std::string_view name);
// The address literal of an IP address as HELO carries it: "[127.0.0.1]", "[IPv6:::1]".
std::string AddressLiteral(std::string_view address);
// True for an RFC 5321 address literal: "[" an IPv4 address "]" or "[IPv6:" an IPv6 address "]".
bool IsAddressLiteral(std::string_view literal);

}  // namespace tolvane
