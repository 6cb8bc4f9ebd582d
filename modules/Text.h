#pragma once
// Text rules shared by every part of the control.
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Removes leading and trailing space characters (code 32) only.
std::string Trim(std::string_view text);
// True when the text is empty once trimmed.
bool IsBlank(std::string_view text);
// True when the text holds a CR or an LF character.
bool HasLineBreak(std::string_view text);
// True for an address that cannot change the SMTP command it goes into: no control
// character (CR, LF and every other byte below 32, and 127), no "<" or ">" (which would
// close the path and add parameters), and at most the 256 characters RFC 5321 allows a
// path, once trimmed.
bool IsSafeAddress(std::string_view address);
// The text as an RFC 2045 quoted-string's content: a backslash before every '"' and '\'.
std::string QuotedStringContent(std::string_view text);
// The text as an RFC 2045 quoted-string: its content between double quotes.
std::string QuotedString(std::string_view text);
// The text with every run of CR and LF characters replaced by one blank, so that a value
// written into a header line cannot start another line.
std::string SingleLine(std::string_view text);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);
// True for a charset name as RFC 2978 allows it: 1 to 40 of the characters
// A-Z a-z 0-9 ! # $ % & ' + - ^ _ ` { } ~.
bool IsMimeCharsetName(std::string_view name);
// The entries of `list` between any of `separators`, trimmed, the empty ones dropped.
std::vector<std::string> SplitEntries(std::string_view list, std::string_view separators);
// The entries joined by `separator`.
std::string JoinEntries(const std::vector<std::string>& entries, std::string_view separator);
// ASCII upper and lower case.
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);

}  // namespace tolvane
