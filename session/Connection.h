#pragma once
// One connection's session: made afresh when a send request starts connecting and again
// when the connection ends (dialogue None: no connection), so nothing of one connection
// reaches the next. It holds the dialogue state (changed only by SmtpControl::Enter), the
// server's bytes cut into replies, whether the awaited command has left the socket, TLS,
// the server's capabilities, and what the request has come to so far.
#include <cstdint>
#include <optional>
#include <string>

#include "session/DialogueState.h"
#include "session/ReplyBuffer.h"
#include "session/SentMark.h"

namespace tolvane {

// What a send request came to, raised once as the Outcome event (OutcomeConstants).
struct RequestOutcome {
    std::int32_t kind = 0;
    std::int32_t number = 0;
    std::string text;
};

struct Connection {
    DialogueState dialogue = DialogueState::None;
    ReplyBuffer replies;
    SentMark sent;
    bool secured = false;       // TLS is up
    std::string capabilities;   // the last EHLO reply
    bool forwarded = false;     // the current recipient's forward path (551) was tried
    bool eightBitMime = false;  // MAIL FROM declared BODY=8BITMIME
    bool smtputf8 = false;      // MAIL FROM declared SMTPUTF8: addresses and headers in UTF-8
    std::string tokenMechanism; // XOAUTH2 or OAUTHBEARER, once the token was sent
    std::string tokenStatus;    // the "status" of the server's error for the token
    int batchReplies = 0;       // replies still due to the pipelined MAIL FROM, RCPT TO, DATA
    std::optional<RequestOutcome> outcome;  // the first thing known to end the request
    // KeepConnection: what the connection was made for (server, port, security, certificate
    // settings, user), whether a request is on it now, whether the last transaction failed
    // (RSET first), whether it was taken up again and has not answered yet (a close then
    // means the server had closed it meanwhile), and whether it is to be closed at the end.
    std::string purpose;
    bool request = true;
    bool needsReset = false;
    bool reused = false;
    bool closeAtEnd = false;
};

}  // namespace tolvane
