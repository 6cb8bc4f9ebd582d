#pragma once
#include <string>
#include <string_view>

namespace tolvane {

// The media type for a file name by its last extension, followed by ";". Unlisted
// extensions give "application/x-" + the extension in lower case; none gives
// "application/octet-stream".
std::string GetContentType(std::string_view fileName);

}  // namespace tolvane
