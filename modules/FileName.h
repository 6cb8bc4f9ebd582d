#pragma once
#include <string>
#include <string_view>

namespace tolvane {

// The part of the path after its last backslash or slash; the whole path when it holds
// neither (receivers drop folders from a file name anyway, and they say where the sender
// keeps the file).
std::string FileNameFromPath(std::string_view path);

}  // namespace tolvane
