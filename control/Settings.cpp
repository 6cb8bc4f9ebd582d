#include "control/Settings.h"

#include "message/HeaderField.h"
#include "modules/Text.h"

namespace tolvane {

bool Settings::Extended() const { return extendedHello || Secured() || InternationalAddresses(); }

bool Settings::InternationalAddresses() const {
    for (const std::string* address :
         {&messageFrom, &returnAddress, &envelopeTo, &headerTo, &carbonCopies, &blindCarbonCopies})
        if (!IsAscii(*address)) return true;
    return false;
}

std::string Settings::ConnectionPurpose(const ServerEntry& server) const {
    return server.host + '\n' + std::to_string(server.port) + '\n' + std::to_string(securityMode) + '\n' + tls.caPath +
           '\n' + (tls.verify ? "verify" : "no verify") + '\n' + userName + '\n' + password + '\n' + accessToken;
}

bool Settings::Secured() const { return securityMode != SecurityNone || !IsBlank(userName); }

}  // namespace tolvane
