#pragma once
// Text rules shared by every part of the control.
#include <string>
#include <string_view>

namespace tolvane {

// Removes leading and trailing space characters (code 32) only.
std::string Trim(std::string_view text);
// True when the text is empty once trimmed.
bool IsBlank(std::string_view text);
// True when the text holds a CR or an LF character.
bool HasLineBreak(std::string_view text);
// The text with every run of CR and LF characters replaced by one blank, so that a value
// written into a header line cannot start another line.
std::string SingleLine(std::string_view text);
// ASCII upper and lower case.
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);

}  // namespace tolvane
