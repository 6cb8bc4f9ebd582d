#pragma once
// libidn2, loaded on the first domain outside ASCII: a process that sends none does not
// load it (with libunistring it was a fifth of smtpsend's start-up).
#include <optional>
#include <string>

namespace tolvane {

// The domain's A-labels (IDNA 2008, non-transitional); nullopt when libidn2 refuses the
// domain or cannot be loaded.
std::optional<std::string> Idn2ToAscii(const std::string& domain);

}  // namespace tolvane
