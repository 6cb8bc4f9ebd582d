#pragma once
// One connection's session: made afresh when a send request starts connecting and again
// when the connection ends (dialogue None: no connection), so nothing of one connection
// reaches the next. It holds the dialogue state (changed only by SmtpControl::Enter), the
// server's bytes cut into replies, which commands await a reply, TLS and the server's
// capabilities.
#include <string>

#include "modules/ServerList.h"
#include "session/DialogueState.h"
#include "session/ReplyBuffer.h"
#include "session/SentMarks.h"

namespace tolvane {

struct Connection {
    DialogueState dialogue = DialogueState::None;
    ServerEntry server;  // the entry of ServerName this connection was made to
    // The server greeted with 220; before that, a failure sends the request on to the next
    // server, as does a refused greeting once its QUIT is answered (failingOver).
    bool greeted = false;
    bool failingOver = false;
    ReplyBuffer replies;
    SentMarks marks;
    bool secured = false;        // TLS is up
    std::string capabilities;    // the last EHLO reply
    bool forwarded = false;      // the current recipient's forward path (551) was tried
    bool eightBitMime = false;   // MAIL FROM declared BODY=8BITMIME
    bool smtputf8 = false;       // MAIL FROM declared SMTPUTF8: addresses and headers in UTF-8
    bool dsn = false;            // MAIL FROM carried DSN parameters: so does each RCPT TO
    std::string tokenMechanism;  // XOAUTH2 or OAUTHBEARER, once the token was sent
    std::string tokenStatus;     // the "status" of the server's error for the token
    // KeepConnection: what the connection was made for (its server, security, certificate
    // settings, user), whether a request is on it now, whether the last transaction failed
    // (RSET first), whether it was taken up again and has not answered yet (a close then
    // means the server had closed it meanwhile), and whether it is to be closed at the end.
    std::string purpose;
    bool request = true;
    bool needsReset = false;
    bool reused = false;
    bool closeAtEnd = false;
    // QUIT went with the last message's end of data (PIPELINING, the connection not kept):
    // its reply is awaited after the message's, and it is not sent again.
    bool quitSent = false;
};

}  // namespace tolvane
