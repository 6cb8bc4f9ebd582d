#pragma once
// The RFC 5322 date of the Date header, and the Message-ID every message carries.
#include <cstdint>
#include <string>
#include <string_view>

#include <tolvane/smtp/Host.h>

namespace tolvane {

// "Tue, 22 Dec 2026 17:05:09 +0100"
std::string Rfc5322Date(const LocalDateTime& when);
// "<unique@domain>": the time, 64 bits of the host's seeds (so ids of other processes and
// machines differ) and the control's count of its messages (so its own differ).
std::string MessageId(std::uint64_t seed, std::uint64_t sequence, const LocalDateTime& when, std::string_view domain);

}  // namespace tolvane
