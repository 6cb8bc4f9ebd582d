#include "modules/Text.h"

#include <algorithm>
#include <cstdint>

namespace tolvane {

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> SplitEntries(std::string_view list, std::string_view separators) {
    std::vector<std::string> entries;
    for (;;) {
        const std::size_t end = list.find_first_of(separators);
        if (std::string entry = Trim(list.substr(0, end)); !entry.empty()) entries.push_back(std::move(entry));
        if (end == std::string_view::npos) return entries;
        list.remove_prefix(end + 1);
    }
}

std::string JoinEntries(const std::vector<std::string>& entries, std::string_view separator) {
    std::string list;
    for (const std::string& entry : entries) {
        if (!list.empty()) list += separator;
        list += entry;
    }
    return list;
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool IsSafeAddress(std::string_view address) {
    constexpr std::size_t kMaxPath = 256;
    const bool control = std::any_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 32 || byte == 127;
    });
    return !control && address.find_first_of("<>") == std::string_view::npos && Trim(address).size() <= kMaxPath;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || i + length > text.size()) return false;
        std::uint32_t value = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool IsMimeCharsetName(std::string_view name) {
    constexpr std::string_view kAllowed = "!#$%&'+-^_`{}~";
    return !name.empty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), [&](char c) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        return alnum || kAllowed.find(c) != std::string_view::npos;
    });
}

std::string QuotedStringContent(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

std::string QuotedString(std::string_view text) {
    std::string quoted = "\"";
    quoted += QuotedStringContent(text);
    quoted += '"';
    return quoted;
}

std::string SingleLine(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            result += text[i];
            continue;
        }
        result += ' ';
        while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
    }
    return result;
}

std::string ToUpper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return result;
}

std::string ToLower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

}  // namespace tolvane
