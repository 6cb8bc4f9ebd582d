#include "control/SettingRules.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "modules/HostName.h"
#include "modules/Text.h"

namespace tolvane::rules {

std::optional<std::string> UnlessBlank(const std::string& value) {
    if (IsBlank(value)) return std::nullopt;
    return value;
}

std::optional<std::string> Trimmed(const std::string& value) { return Trim(value); }

std::optional<std::string> TrimmedUnlessBlank(const std::string& value) {
    if (IsBlank(value)) return std::nullopt;
    return Trim(value);
}

std::optional<std::string> CharSetName(const std::string& value) {
    std::string name = Trim(value);
    if (!IsMimeCharsetName(name)) return std::nullopt;
    return name;
}

std::optional<std::string> HostName(const std::string& value) {
    std::string name = Trim(value);
    if (!name.empty() && !IsValidHostName(name) && !IsAddressLiteral(name)) return std::nullopt;
    return name;
}

std::optional<std::string> DsnNotifyList(const std::string& value) {
    std::vector<std::string> kinds;
    std::string_view rest = value;
    while (!IsBlank(value)) {
        const std::size_t comma = rest.find(',');
        kinds.push_back(ToUpper(Trim(rest.substr(0, comma))));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::string list;
    for (const std::string& kind : kinds) {
        const bool known = kind == "SUCCESS" || kind == "FAILURE" || kind == "DELAY" || kind == "NEVER";
        const bool again = std::count(kinds.begin(), kinds.end(), kind) > 1;
        if (!known || again || (kind == "NEVER" && kinds.size() > 1)) return std::nullopt;
        list += (list.empty() ? "" : ",") + kind;
    }
    return list;
}

std::optional<std::string> DsnReturnKind(const std::string& value) {
    const std::string kind = ToUpper(Trim(value));
    if (kind == "HEADERS" || kind == "HDRS") return "HDRS";
    if (kind.empty() || kind == "FULL") return kind;
    return std::nullopt;
}

std::optional<std::string> DsnEnvelopeId(const std::string& value) {
    std::string id = Trim(value);
    if (id.size() > 100) return std::nullopt;
    for (const char c : id)
        if (c < ' ' || c > '~') return std::nullopt;
    return id;
}

}  // namespace tolvane::rules
