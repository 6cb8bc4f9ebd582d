#pragma once
#include <cstddef>
#include <string>

namespace tolvane {

// Writes the uuencode characters of each of `groups` groups of three bytes (four each);
// returns the end of what it wrote. The length character is not included.
char* EncodeUuGroups(const unsigned char* in, std::size_t groups, char* out);
// Appends a block of up to 45 bytes as uuencode characters, filling the last group with
// spaces (byte 32).
void AppendUuencodeLine(std::string& out, const unsigned char* block, std::size_t length);
std::string UuencodeLine(const std::string& block);

}  // namespace tolvane
