// ServerName as a list (modules/ServerList.h): a request tries its servers in order. A
// connection that fails before the greeting (refused, unreachable, the name not found, the
// connect timeout, a close or a reset) or a greeting that refuses service (421; 554, which
// is answered with QUIT first, RFC 5321 3.1) ends without LastError or SendComplete: a
// Status names the server and why, and the next server is connected. The last server's
// failure ends the request as a single server's does.
#include "control/SmtpControl.h"
#include "modules/Text.h"

namespace tolvane {

using namespace catalogue;

void SmtpControl::RefuseGreeting(const Reply& reply) {
    const std::int16_t code = *reply.code;
    if (code == 554 && send_.server + 1 < send_.servers.size()) {
        events_.Status(StatusFailure, connection_.server.label + ": " + Trim(SingleLine(reply.text)));
        connection_.failingOver = true;
        return SendCommand(DialogueState::Quit, std::string(kQuit));
    }
    if (code == 421 && FailOver(Trim(SingleLine(reply.text)))) return;
    Refuse(reply);
}

// The connection to this server failed before its greeting (or its refused greeting's QUIT
// is over): the next server is connected, when there is one (true).
bool SmtpControl::FailOver(const std::string& why) {
    if (!RequestPending() || connection_.greeted || send_.server + 1 >= send_.servers.size()) return false;
    if (!connection_.failingOver) events_.Status(StatusFailure, connection_.server.label + ": " + why);
    ++send_.server;
    ConnectAgain();
    return true;
}

}  // namespace tolvane
