#pragma once
#include <string>
#include <string_view>

namespace tolvane {

// The part of the path after its last backslash; the whole path when it holds none.
std::string FileNameFromPath(std::string_view path);

}  // namespace tolvane
