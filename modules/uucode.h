#pragma once
#include <cstddef>
#include <string>

namespace tolvane {

// Encodes a block of up to 45 bytes as uuencode characters, 4 per group of 3 bytes,
// filling the last group with spaces. The length character is not included.
void AppendUuencodeLine(std::string& out, const unsigned char* block, std::size_t length);
std::string UuencodeLine(const std::string& block);

}  // namespace tolvane
