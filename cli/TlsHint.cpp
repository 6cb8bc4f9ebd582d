/*
 * Gives a hint only when the error number and the whole text both match a catalogue entry; the
 * same number with other wording yields nullopt.
 */
#include "cli/TlsHint.h"

#include <tolvane/smtp/Constants.h>
#include "control/Catalogue.h"

namespace tolvane::cli {

std::optional<std::string> TlsHint(std::int32_t number, std::string_view text) {
    using namespace catalogue;
    if (number == kTlsFailedNumber && text == kPlainSmtpToTls)
        return "hint: the server speaks plain SMTP on this port: try --starttls (port 587)";
    if (number == sckTimedout && text == kExpectsTls)
        return "hint: the server expects TLS from the first byte: try --tls (port 465)";
    return std::nullopt;
}

}  // namespace tolvane::cli
