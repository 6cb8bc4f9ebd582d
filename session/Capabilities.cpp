#include "session/Capabilities.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <utility>

#include "modules/Text.h"

namespace tolvane {
namespace {

// The words of each extension line: the text after the code and its separator.
std::vector<std::vector<std::string>> ExtensionLines(std::string_view reply) {
    std::vector<std::vector<std::string>> lines;
    bool first = true;
    for (std::size_t start = 0; start < reply.size();) {
        auto end = reply.find('\n', start);
        if (end == std::string_view::npos) end = reply.size();
        std::string_view line = reply.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (std::exchange(first, false) || line.size() < 4) continue;
        std::string text = ToUpper(line.substr(4));
        std::replace(text.begin(), text.end(), '=', ' ');
        std::istringstream words(text);
        lines.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    }
    return lines;
}

}  // namespace

bool OffersExtension(std::string_view ehloReply, std::string_view keyword) {
    const std::string wanted = ToUpper(keyword);
    for (const auto& words : ExtensionLines(ehloReply))
        if (!words.empty() && words.front() == wanted) return true;
    return false;
}

std::optional<std::uint64_t> ExtensionNumber(std::string_view ehloReply, std::string_view keyword) {
    const std::string wanted = ToUpper(keyword);
    for (const auto& words : ExtensionLines(ehloReply)) {
        if (words.size() < 2 || words.front() != wanted) continue;
        const std::string& digits = words[1];
        if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoull(digits);
    }
    return std::nullopt;
}

std::vector<std::string> AuthMechanisms(std::string_view ehloReply) {
    std::vector<std::string> mechanisms;
    for (const auto& words : ExtensionLines(ehloReply)) {
        if (words.empty() || words.front() != "AUTH") continue;
        for (std::size_t i = 1; i < words.size(); ++i)
            if (std::find(mechanisms.begin(), mechanisms.end(), words[i]) == mechanisms.end())
                mechanisms.push_back(words[i]);
    }
    return mechanisms;
}

}  // namespace tolvane
