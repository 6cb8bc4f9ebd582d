#pragma once
#include <string>
#include <string_view>

namespace tolvane {

// The text with every bare CR and bare LF made CR LF.
std::string CrLfLineEnds(std::string_view text);

// Message data as it goes on the wire between reply 354 and the end-of-data line: every bare
// CR and bare LF becomes CR LF, and every line that begins with "." gets one more "." in
// front. A text always starts a line.
std::string ToWireData(std::string_view text);
// True when ToWireData would leave the text as it is: every CR and LF stands in a CR LF
// pair and no line begins with ".".
bool IsWireData(std::string_view text);

}  // namespace tolvane
