#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Writes the four base64 characters of each of `groups` groups of three bytes; returns
// the end of what it wrote.
char* EncodeBase64Groups(const unsigned char* in, std::size_t groups, char* out);
// The ways this processor can encode groups, fastest first (EncodeBase64Groups takes the
// first); each gives the same characters, which the tests check one by one.
enum class Base64Engine { Vbmi, Ssse3, Table };
std::vector<Base64Engine> Base64EnginesHere();
char* EncodeBase64GroupsWith(Base64Engine engine, const unsigned char* in, std::size_t groups, char* out);
// Writes the final group of one or two bytes with its "==" or "="; returns the end.
char* EncodeBase64Tail(const unsigned char* bytes, std::size_t count, char* out);
// A whole text in base64 on one line (for AUTH).
std::string Base64Text(std::string_view text);
// The bytes of a base64 text (a server's challenge); characters outside the alphabet and
// what follows the padding are skipped.
std::string Base64Bytes(std::string_view text);

}  // namespace tolvane
