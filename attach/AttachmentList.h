#pragma once
#include <cstdint>
#include <string>

namespace tolvane {

// 0: blank, missing or unreadable; 1: a file that opens for reading; 2: a directory.
std::int32_t CheckFilePath(const std::string& path);

}  // namespace tolvane
