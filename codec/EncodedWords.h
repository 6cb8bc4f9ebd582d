#pragma once
// RFC 2047 encoded words: header text that is not ASCII as "=?charset?B?...?=" words.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// The charset that names the bytes of non-ASCII header text: UTF-8 when they are valid
// UTF-8, else `fallback` when it names a charset that can hold them, else ISO-8859-1.
std::string HeaderCharset(std::string_view text, std::string_view fallback);

// The text as encoded words, the first fitting after `firstLineUsed` characters of its line,
// joined by a blank, each on a line of its own when folded at 76, and never splitting a
// UTF-8 character.
std::string EncodedWordsFor(std::string_view text, std::string_view charset, std::size_t firstLineUsed);

}  // namespace tolvane
