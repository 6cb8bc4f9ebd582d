#pragma once
// The RFC 5322 date of the Date header, and the Message-ID of the standard-headers setting.
#include <cstdint>
#include <string>
#include <string_view>

#include <tolvane/smtp/Host.h>

namespace tolvane {

// "Tue, 22 Dec 2026 17:05:09 +0100"
std::string Rfc5322Date(const LocalDateTime& when);
// "<unique@domain>", unique from the seed, the time and a count of the ids made so far.
std::string MessageId(std::uint32_t seed, const LocalDateTime& when, std::string_view domain);

}  // namespace tolvane
