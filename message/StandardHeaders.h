#pragma once
// The header forms of the standard-headers setting: an RFC 5322 date, a Message-ID, and
// RFC 2047 encoded words for text that is not ASCII.
#include <cstdint>
#include <string>
#include <string_view>

#include <tolvane/smtp/Host.h>

namespace tolvane {

// "Tue, 22 Dec 2026 17:05:09 +0100"
std::string Rfc5322Date(const LocalDateTime& when);
// "<unique@domain>", unique from the seed, the time and a count of the ids made so far.
std::string MessageId(std::uint32_t seed, const LocalDateTime& when, std::string_view domain);
// The text as it stands when it is ASCII; otherwise UTF-8 encoded words ("=?UTF-8?B?...?=")
// of at most 75 characters each, joined by a folding line break, never splitting a character.
std::string EncodedWords(std::string_view text);

}  // namespace tolvane
