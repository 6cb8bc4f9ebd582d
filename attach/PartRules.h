#pragma once
// What the host may give an added part, checked when it is added: nothing it gives may
// change what a part header says.
#include <optional>
#include <string>
#include <string_view>

#include <tolvane/smtp/RuntimeFailure.h>
#include "attach/AttachmentSource.h"

namespace tolvane {

// A Content-ID as RFC 5322's msg-id, "<id-left@id-right>" (dot-atom-text, then dot-atom-text
// or a no-fold-literal), with the brackets; the "@id-right" may be left out ("<logo.png>",
// as smtpsend --inline gives and readers take). The host may give it with or without the
// brackets. Nothing when it is no such id, or too long for a header line of 998 octets.
std::optional<std::string> ContentId(std::string_view given);
// A content type as RFC 2045 writes one: type "/" subtype (tokens), optionally followed by
// "; parameters" of printable ASCII.
bool IsContentType(std::string_view type);
// Why the part cannot be sent (its name empty or holding a control character, its content
// type or Content-ID malformed, its file unreadable), or nothing.
std::optional<RuntimeFailure> RefusalOf(const AttachmentSource& source);

}  // namespace tolvane
