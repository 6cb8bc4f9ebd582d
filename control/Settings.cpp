#include "control/Settings.h"

#include "message/HeaderField.h"
#include "modules/Text.h"

namespace tolvane {

std::string Settings::ServerHost() const { return Trim(serverName); }

bool Settings::Extended() const { return extendedHello || Secured() || InternationalAddresses(); }

bool Settings::InternationalAddresses() const {
    for (const std::string* address : {&messageFrom, &returnAddress, &envelopeTo, &headerTo, &carbonCopies, &blindCarbonCopies})
        if (!IsAscii(*address)) return true;
    return false;
}

bool Settings::Secured() const { return securityMode != SecurityNone || !IsBlank(userName); }

}  // namespace tolvane
