#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

// Field number `index` (counting from 1) of `text` divided at `delimiter`;
// the empty text when the text has fewer fields.
std::string GetDelimitedField(std::string_view text, char delimiter, std::int16_t index);

}  // namespace tolvane
