#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "control/Settings.h"
#include "dkim/Signature.h"

namespace tolvane {

// A signing domain (d=): a host name of two labels or more. A selector (s=): a host name that,
// with "._domainkey." and the domain, still makes one.
bool IsSigningDomain(std::string_view domain);
bool IsSelector(std::string_view selector, std::string_view domain);
std::string_view KeyProblemText(KeyProblem problem);

// The fields signed when DkimHeaders is blank.
std::vector<std::string> DefaultSignedHeaders();

// What the settings sign with (call when Settings::Signs()): the domain, the selector, the
// loaded key and the fields to sign (From always; List-Unsubscribe and its Post field when
// the message has them); or the LastError number that refuses them.
std::variant<DkimSigning, std::int32_t> SigningFromSettings(const Settings& settings);

}  // namespace tolvane
