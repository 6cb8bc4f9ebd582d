#include "modules/Secret.h"

#include <string.h>

namespace tolvane {

void Wipe(std::string& text) noexcept {
    text.resize(text.capacity());  // no reallocation: the spare capacity becomes part of the text
    explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace tolvane
