#pragma once
#include <cstdint>
#include <optional>

#include <tolvane/smtp/Host.h>
#include "message/MessageWriter.h"

namespace tolvane {

// The octets of the message as RFC 1870 counts them (its lines with their CR LF, no doubled
// dots, no end-of-data line): the message composed into a count, attachments counted from
// their files' sizes, nothing raised and nothing yielded; nothing when an attachment's size
// cannot be known.
std::optional<std::uint64_t> MessageSize(const Composition& message, Host& host);

}  // namespace tolvane
