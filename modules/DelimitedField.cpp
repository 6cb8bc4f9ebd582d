#include "modules/DelimitedField.h"

namespace tolvane {

std::string GetDelimitedField(std::string_view text, char delimiter, std::int16_t index) {
    for (int skip = 1; skip < index; ++skip) {
        const auto at = text.find(delimiter);
        if (at == std::string_view::npos) return {};
        text.remove_prefix(at + 1);
    }
    return std::string(text.substr(0, text.find(delimiter)));
}

}  // namespace tolvane
