/*
 * Turns the text a setter receives into the form its setting stores, or returns nothing so that
 * Store leaves the old value in place. The rules work on their argument alone and keep no state
 * between calls; those that need it trim, fold case, check and rebuild the text. A refusal raises
 * no error, and an empty string is not a refusal: it is stored like any other text. The list rules
 * refuse the whole list for one bad entry.
 */
#include "control/SettingRules.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "modules/HostName.h"
#include "modules/Text.h"

namespace tolvane::rules {

// A value that isn't blank passes unchanged, its outer blanks included.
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
    // Empty skips both checks, so that a name set earlier can be cleared again.
    if (!name.empty() && !IsValidHostName(name) && !IsAddressLiteral(name)) return std::nullopt;
    return name;
}

std::optional<std::string> DsnNotifyList(const std::string& value) {
    std::vector<std::string> kinds;
    std::string_view rest = value;
    // The condition tests the whole value, which never changes, so it only keeps blank input out;
    // the break after the last piece ends the loop. An empty piece, as in "SUCCESS,,DELAY", is
    // collected here and refused below as an unknown kind.
    while (!IsBlank(value)) {
        const std::size_t comma = rest.find(',');
        kinds.push_back(ToUpper(Trim(rest.substr(0, comma))));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    for (const std::string& kind : kinds) {
        const bool known = kind == "SUCCESS" || kind == "FAILURE" || kind == "DELAY" || kind == "NEVER";
        // The count includes the entry itself, so only 2 or more is a repeat; "delay,DELAY" is
        // one, as both are upper case by now.
        const bool again = std::count(kinds.begin(), kinds.end(), kind) > 1;
        if (!known || again || (kind == "NEVER" && kinds.size() > 1)) return std::nullopt;
    }
    return JoinEntries(kinds, ",");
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
    // Blanks inside the id pass. Bytes above 0x7E fail whether char is signed or not: as negative
    // values they are below ' '.
    for (const char c : id)
        if (c < ' ' || c > '~') return std::nullopt;
    return id;
}

namespace {

// RFC 3986 scheme ":" and a text of printable ASCII without blanks or angle brackets.
bool IsPlainUri(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    // Needs text on both sides of the first colon: ":x" and "mailto:" are both refused.
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == uri.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(uri.front()))) return false;
    for (const char c : uri.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    return std::all_of(uri.begin(), uri.end(), [](char c) { return c > ' ' && c <= '~' && c != '<' && c != '>'; });
}

}  // namespace

std::optional<std::string> UnsubscribeList(const std::string& value) {
    std::vector<std::string> entries = SplitEntries(value, ",");
    for (std::string& entry : entries) {
        // Takes off one pair of brackets: "<mailto:x>" becomes "mailto:x". What was inside isn't
        // trimmed again, so "< mailto:x>" is refused for its blank.
        if (entry.size() >= 2 && entry.front() == '<' && entry.back() == '>') entry = entry.substr(1, entry.size() - 2);
        if (!IsPlainUri(entry)) return std::nullopt;
    }
    return JoinEntries(entries, ",");
}

std::optional<std::string> DkimAlgorithmName(const std::string& value) {
    const std::string name = ToLower(Trim(value));
    if (name.empty()) return "rsa-sha256";
    if (name == "rsa-sha256" || name == "ed25519-sha256") return name;
    return std::nullopt;
}

std::optional<std::string> DkimHeaderNames(const std::string& value) {
    constexpr std::size_t kLongestFieldName = 100;  // so that h= folds under 998 octets
    std::vector<std::string> names;
    for (const std::string& entry : SplitEntries(value, ":,")) {
        const std::string name = ToLower(entry);
        // Letters, digits, "-", "_" and ".": what field names use, and nothing (";", "=")
        // that could end h= and add a tag of its own.
        const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        });
        if (!plain || name.size() > kLongestFieldName) return std::nullopt;
        // The first occurrence fixes the place: "From:To,from" becomes "from:to".
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return JoinEntries(names, ":");
}

std::optional<std::string> DkimCanonicalizationTag(const std::string& value) {
    const std::vector<std::string> parts = SplitEntries(ToLower(value), "/");
    if (parts.empty()) return "relaxed/relaxed";
    const auto known = [](const std::string& part) { return part == "relaxed" || part == "simple"; };
    if (parts.size() > 2 || !std::all_of(parts.begin(), parts.end(), known)) return std::nullopt;
    // "relaxed" alone becomes "relaxed/simple"; a relaxed body has to be named, or come from the
    // blank value above.
    return parts.front() + "/" + (parts.size() == 2 ? parts.back() : "simple");
}

}  // namespace tolvane::rules
