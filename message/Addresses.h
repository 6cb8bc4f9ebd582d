#pragma once
#include <optional>
#include <string>

#include <tolvane/smtp/Host.h>

namespace tolvane {

// An address as the envelope and the headers carry it: trimmed; with `utf8` (the server took
// SMTPUTF8) as it is, else a domain outside ASCII as its A-label, as the host converts it
// (the control itself knows no IDNA tables). Nothing when it cannot be sent: a local part
// outside ASCII without SMTPUTF8, or a domain the host cannot convert.
std::optional<std::string> WireAddress(const std::string& address, bool utf8, Host& host);

}  // namespace tolvane
