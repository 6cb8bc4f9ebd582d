#include "modules/FileName.h"

namespace tolvane {

std::string FileNameFromPath(std::string_view path) {
    const auto at = path.find_last_of("\\/");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

}  // namespace tolvane
