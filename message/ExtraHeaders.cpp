#include "message/ExtraHeaders.h"

#include "message/HeaderField.h"
#include "modules/Text.h"
#include "codec/WireData.h"

namespace tolvane {
namespace {

std::optional<std::string> ExtraField(std::string_view line, std::string_view charset) {
    const auto colon = line.find(':');
    if (IsAscii(line) || colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
        return FoldedLine(line);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return TextField(line.substr(0, colon), value, charset);
}

}  // namespace

bool CarriesField(std::string_view extra, std::string_view name) {
    const std::string text = CrLfLineEnds(extra);
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find("\r\n", start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 2;
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && ToLower(Trim(line.substr(0, colon))) == ToLower(name)) return true;
    }
    return false;
}

std::optional<std::string> ExtraHeaderFields(std::string_view extra, std::string_view charset) {
    const std::string text = CrLfLineEnds(extra);
    std::string fields;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find("\r\n", start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 2;
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        const auto field = ExtraField(line, charset);
        if (!field) return std::nullopt;
        fields += *field;
    }
    return fields;
}

}  // namespace tolvane
