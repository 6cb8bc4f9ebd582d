#include "codec/EncodedWords.h"

#include <algorithm>

#include "codec/Base64.h"
#include "modules/Text.h"

namespace tolvane {
namespace {

constexpr std::size_t kWordsLine = 76;
constexpr std::size_t kMaxWord = 75;

}  // namespace

std::string HeaderCharset(std::string_view text, std::string_view fallback) {
    if (IsValidUtf8(text)) return "UTF-8";
    // us-ascii cannot name a byte from 128 up: it is no fallback (it is also the default
    // that a send writes into the text charset).
    if (!IsBlank(fallback) && ToLower(Trim(fallback)) != "us-ascii") return Trim(fallback);
    return "ISO-8859-1";
}

std::string EncodedWordsFor(std::string_view text, std::string_view charset, std::size_t firstLineUsed) {
    const bool utf8 = charset == "UTF-8";
    const std::string prefix = "=?" + std::string(charset) + "?B?";
    const std::size_t overhead = prefix.size() + 2;
    // The bytes that make a word of at most `room` characters (charset names are at most
    // 40 characters, so a word of 75 always holds some).
    const auto bytesFor = [&](std::size_t room) { return (std::min(room, kMaxWord) - overhead) / 4 * 3; };
    std::string words;
    std::size_t room = kWordsLine > firstLineUsed ? kWordsLine - firstLineUsed : 0;
    if (room < overhead + 4) room = kMaxWord;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(start + bytesFor(room), text.size());
        while (utf8 && end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        if (!words.empty()) words += ' ';
        words += prefix + Base64Text(text.substr(start, end - start)) + "?=";
        start = end;
        room = kMaxWord;  // every later word has a line of its own, after its leading blank
    }
    return words.empty() ? prefix + "?=" : words;
}

}  // namespace tolvane
