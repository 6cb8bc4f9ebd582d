#pragma once
#include <string>

namespace tolvane {

// Appends the four base64 characters of one group of three bytes.
void AppendBase64Group(std::string& out, unsigned char b0, unsigned char b1, unsigned char b2);
// Appends the final group of one or two bytes with its "==" or "=".
void AppendBase64Tail(std::string& out, const unsigned char* bytes, std::size_t count);

}  // namespace tolvane
