#include "message/Calendar.h"

#include <algorithm>
#include <vector>

#include "modules/Text.h"

namespace tolvane {
namespace {

// RFC 5545, 3.1: a line break followed by a blank or a tab continues the line.
std::vector<std::string> UnfoldedLines(std::string_view text) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            lines.back() += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t'))
            ++i;
        else
            lines.emplace_back();
    }
    return lines;
}

// Every METHOD of RFC 5546 is shorter; a longer one would make the part's Content-Type line
// pass 78 octets.
constexpr std::size_t kLongestMethod = 25;

bool IsMethod(std::string_view text) {
    return !text.empty() && text.size() <= kLongestMethod && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

std::optional<std::string> CalendarMethod(std::string_view calendar) {
    int depth = 0;  // 1 directly inside VCALENDAR
    for (const std::string& line : UnfoldedLines(calendar)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = ToUpper(line.substr(0, std::min(colon, line.find(';'))));
        const std::string value = line.substr(colon + 1);
        if (name == "BEGIN") {
            if (depth > 0 || ToUpper(value) == "VCALENDAR") ++depth;
        } else if (name == "END") {
            if (depth > 0) --depth;
        } else if (depth == 1 && name == "METHOD") {
            return IsMethod(value) ? std::optional<std::string>(ToUpper(value)) : std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace tolvane
