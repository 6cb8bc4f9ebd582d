#include "control/SettingRules.h"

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

}  // namespace tolvane::rules
