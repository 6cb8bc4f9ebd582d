#include "control/Settings.h"

#include "modules/Text.h"

namespace tolvane {

std::string Settings::ServerHost() const { return Trim(serverName); }

bool Settings::Extended() const { return extendedHello || Secured(); }

bool Settings::Secured() const { return securityMode != SecurityNone || !IsBlank(userName); }

}  // namespace tolvane
