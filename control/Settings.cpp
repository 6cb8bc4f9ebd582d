#include "control/Settings.h"

#include "message/Addresses.h"
#include "message/HeaderField.h"
#include "modules/Text.h"

namespace tolvane {

bool Settings::Extended() const {
    return extendedHello || Secured() || InternationalAddresses() || AsksForDsn() || requireTls;
}

bool Settings::AsksForDsn() const { return !dsnNotify.empty() || !dsnReturn.empty() || !dsnEnvelopeId.empty(); }

// Display names are written as encoded words: only the addresses count.
bool Settings::InternationalAddresses() const {
    if (!IsAscii(messageFrom) || !IsAscii(returnAddress)) return true;
    for (const std::string* list : {&envelopeTo, &headerTo, &carbonCopies, &blindCarbonCopies, &replyTo})
        for (const std::string& address : EntryAddresses(*list))
            if (!IsAscii(address)) return true;
    return false;
}

bool Settings::Signs() const { return !IsBlank(dkimDomain) && !IsBlank(dkimSelector) && !IsBlank(dkimKey.Text()); }

std::string Settings::ConnectionPurpose(const ServerEntry& server) const {
    return server.host + '\n' + std::to_string(server.port) + '\n' + std::to_string(securityMode) + '\n' + tls.caPath +
           '\n' + (tls.verify ? "verify" : "no verify") + '\n' + userName + '\n' + std::to_string(password.Changes()) +
           '\n' + std::to_string(accessToken.Changes());
}

bool Settings::Secured() const { return securityMode != SecurityNone || !IsBlank(userName); }

}  // namespace tolvane
