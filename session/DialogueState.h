#pragma once
#include <cstdint>

namespace tolvane {

// What the dialogue waits for. In every state but None, Connecting, Handshake, Message,
// Idle and Unwinding exactly one command (or the greeting) is awaited, and only its reply
// moves the dialogue on.
enum class DialogueState : std::uint8_t {
    None,           // no connection
    Connecting,     // the socket connects; nothing is awaited yet
    Greeting,       // connected; the server's 220 is awaited
    Helo,           // HELO sent
    Ehlo,           // EHLO sent; its 250 lists the server's capabilities
    StartTls,       // STARTTLS sent; 220 is awaited
    Handshake,      // the TLS handshake runs; no reply is awaited
    AuthPlain,      // AUTH PLAIN with the credentials sent
    AuthLogin,      // AUTH LOGIN sent; 334 asks for the user name
    AuthUser,       // the user name sent; 334 asks for the password
    AuthPassword,   // the password sent; 235 is awaited
    AuthToken,      // AUTH XOAUTH2 or OAUTHBEARER with the token sent; 235, or 334 with an error
    AuthTokenError, // the answer to that error sent; the final failure reply is awaited
    MailFrom,       // MAIL FROM sent
    Recipient,      // a RCPT TO other than the last sent
    LastRecipient,  // the last RCPT TO sent
    Data,           // DATA sent; 354 is awaited
    Message,        // 354 came; the message is being sent
    EndOfData,      // the end-of-data line sent; the reply to the message is awaited
    Unwinding,      // a pipelined transaction failed: the batch's other replies are read, then
                    // DATA's decides (354: close without data; anything else: QUIT)
    Idle,           // KeepConnection: a transaction ended and the connection is kept for the
                    // next request; nothing is awaited
    Reset,          // RSET sent on a kept connection after a failed transaction; 250 awaited
    Quit,           // QUIT sent; only 221 and the close remain
};

}  // namespace tolvane
