#include "message/HeaderField.h"

#include <algorithm>
#include <vector>

#include "codec/EncodedWords.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

constexpr std::size_t kMaxLine = 998;
constexpr std::size_t kWordsLine = 76;
constexpr std::string_view kSpecials = "()<>[]:;@\\,.\"";

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

bool AllBlank(std::string_view text) { return std::all_of(text.begin(), text.end(), IsBlankChar); }

// The places before each blank of line[from, to), so that a fold (CR LF before the blank)
// can come there; none before `keepTogether` (the field's name and the first word after it).
void AddBlankCuts(std::string_view line, std::size_t from, std::size_t to, std::size_t keepTogether,
                  std::vector<std::size_t>& cuts) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i)
        if (IsBlankChar(line[i]) && i >= keepTogether) cuts.push_back(i);
}

// The line folded at the cuts (ascending): a fold comes at the last cut that keeps the line
// within `limit`, or at the first one past it.
std::optional<std::string> Fold(std::string_view line, const std::vector<std::size_t>& cuts, std::size_t limit) {
    std::string folded, current;
    const auto finish = [&]() -> bool {
        if (current.size() > kMaxLine) return false;
        folded += current + "\r\n";
        return true;
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : line.size();
        const std::string_view piece = line.substr(start, end - start);
        start = end;
        const bool breakHere =
            !current.empty() && current.size() + piece.size() > limit && !AllBlank(current) && !AllBlank(piece);
        if (breakHere) {
            if (!finish()) return std::nullopt;
            current.clear();
        }
        current += piece;
    }
    if (!finish()) return std::nullopt;
    return folded;
}

std::optional<std::string> FoldAtBlanks(std::string_view line, std::size_t keepTogether, std::size_t limit) {
    std::vector<std::size_t> cuts;
    AddBlankCuts(line, 1, line.size(), keepTogether, cuts);
    return Fold(line, cuts, limit);
}

// The first word after "Name: " stays on the name's line.
std::size_t FirstWordEnd(std::string_view line, std::size_t valueStart) {
    std::size_t i = valueStart;
    while (i < line.size() && IsBlankChar(line[i])) ++i;
    while (i < line.size() && !IsBlankChar(line[i])) ++i;
    return i;
}

}  // namespace

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<std::string> FoldedField(std::string_view name, std::string_view value, std::size_t limit) {
    const std::string line = std::string(name) + ": " + std::string(value);
    return FoldAtBlanks(line, FirstWordEnd(line, name.size() + 2), limit);
}

std::optional<std::string> ParameterField(std::string_view name, std::string_view value,
                                          const std::vector<std::string>& parameters) {
    constexpr std::size_t kLimit = 78;
    std::string line = std::string(name) + ": " + std::string(value);
    std::vector<std::size_t> cuts;
    AddBlankCuts(line, 1, line.size(), FirstWordEnd(line, name.size() + 2), cuts);
    for (const std::string& parameter : parameters) {
        line += ';';
        const std::size_t start = line.size();
        line += ' ' + parameter;
        if (parameter.size() + 2 <= kLimit)
            cuts.push_back(start);
        else
            AddBlankCuts(line, start, line.size(), 0, cuts);
    }
    return Fold(line, cuts, kLimit);
}

std::optional<std::string> FoldedLine(std::string_view line) {
    const auto colon = line.find(':');
    return FoldAtBlanks(line, colon == std::string_view::npos ? 0 : FirstWordEnd(line, colon + 1), 78);
}

std::string FieldWithWords(std::string_view name, std::string_view value) {
    return FoldedField(name, value, kWordsLine).value_or(std::string(name) + ": " + std::string(value) + "\r\n");
}

std::string TextField(std::string_view name, std::string_view text, std::string_view fallbackCharset,
                      bool encodeLookalikes, bool rawUtf8) {
    const bool plain = (IsAscii(text) || (rawUtf8 && IsValidUtf8(text))) &&
                       !(encodeLookalikes && text.find("=?") != std::string_view::npos);
    if (plain)
        if (auto folded = FoldedField(name, text)) return *folded;
    return FieldWithWords(name, EncodedWordsFor(text, HeaderCharset(text, fallbackCharset), name.size() + 2));
}

std::string Phrase(std::string_view name, std::string_view fallbackCharset, bool rawUtf8, std::size_t firstLineUsed) {
    if (!IsAscii(name) && !(rawUtf8 && IsValidUtf8(name)))
        return EncodedWordsFor(name, HeaderCharset(name, fallbackCharset), firstLineUsed);
    if (name.find_first_of(kSpecials) != std::string_view::npos) return QuotedString(name);
    return std::string(name);
}

}  // namespace tolvane
