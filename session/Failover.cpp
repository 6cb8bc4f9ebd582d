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

// After a 554 greeting the server waits for QUIT (RFC 5321, 3.1); the next server follows
// once that connection has ended. After a 421 the server is closing: nothing is sent.
void SmtpControl::RefuseGreeting(const Reply& reply) {
    const bool quitFirst = reply.code == 554;
    if ((reply.code == 421 || quitFirst) && FailOver(Trim(SingleLine(reply.text)), quitFirst)) return;
    Refuse(reply);
}

// The connection to this server failed before its greeting (or its refused greeting's QUIT
// is over): the next server is connected, when there is one (true).
bool SmtpControl::FailOver(const std::string& why, bool quitFirst) {
    if (!RequestPending() || connection_.greeted || send_.server + 1 >= send_.servers.size()) return false;
    if (!connection_.failingOver) events_.Status(StatusFailure, connection_.server.label + ": " + why);
    if (quitFirst) {
        connection_.failingOver = true;
        SendCommand(DialogueState::Quit, std::string(kQuit));
        return true;
    }
    ++send_.server;
    ConnectAgain();
    return true;
}

}  // namespace tolvane
