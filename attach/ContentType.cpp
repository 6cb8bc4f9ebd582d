#include "attach/ContentType.h"

#include <unordered_map>

#include "attach/ContentTypeTable.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

const std::unordered_map<std::string_view, std::string_view>& TypesByExtension() {
    static const auto kMap = [] {
        std::unordered_map<std::string_view, std::string_view> map;
        for (const auto& row : ContentTypeTable())
            for (const auto extension : row.extensions) map.emplace(extension, row.type);
        return map;
    }();
    return kMap;
}

}  // namespace

std::string GetContentType(std::string_view fileName) {
    const std::string upper = ToUpper(fileName);
    const auto dot = upper.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : upper.substr(dot);
    const auto& map = TypesByExtension();
    if (const auto row = map.find(extension); row != map.end()) return std::string(row->second) + ";";
    const std::string trimmed = Trim(extension);
    if (trimmed.empty() || trimmed == ".") return "application/octet-stream;";
    return "application/x-" + ToLower(std::string_view(extension).substr(1)) + ";";
}

}  // namespace tolvane
