#pragma once
// The dialogue's states and the one rule of each (session/StateRules.cpp): what it awaits,
// which codes move it on and where each kind of reply leads, which wait the reply timer measures,
// and whether it lies inside a transaction. Every set of states the control needs is read
// from these rules, never listed by hand.
#include <array>
#include <cstdint>

namespace tolvane {

class SmtpControl;
struct Reply;

enum class DialogueState : std::uint8_t {
    None,            // no connection
    Connecting,      // the socket connects; nothing is awaited yet
    Greeting,        // connected; the server's 220 is awaited
    Helo,            // HELO sent
    Ehlo,            // EHLO sent; its 250 lists the server's capabilities
    StartTls,        // STARTTLS sent; 220 is awaited
    Handshake,       // the TLS handshake runs; no reply is awaited
    Probe,           // no greeting came: a TLS handshake without checks asks whether the server
                     // expects TLS from the first byte (session/WrongTlsMode.cpp)
    AuthPlain,       // AUTH PLAIN with the credentials sent
    AuthLogin,       // AUTH LOGIN sent; 334 asks for the user name
    AuthUser,        // the user name sent; 334 asks for the password
    AuthPassword,    // the password sent; 235 is awaited
    AuthToken,       // AUTH XOAUTH2 or OAUTHBEARER with the token sent; 235, or 334 with an error
    AuthTokenError,  // the answer to that error sent; the final failure reply is awaited
    MailFrom,        // MAIL FROM sent
    Recipient,       // a RCPT TO other than the last sent
    LastRecipient,   // the last RCPT TO sent
    Data,            // DATA sent; 354 is awaited
    Message,         // 354 came; the message is being sent; no reply may come
    EndOfData,       // the end-of-data line sent; the reply to the message is awaited
    Chunks,          // the message goes in BDAT chunks; each chunk's 250 is awaited in turn
    LastChunk,       // the last chunk (BDAT ... LAST) sent; its reply is the message's
    Unwinding,       // a pipelined transaction failed: the other replies of what was sent with it
                     // are read, then the last decides (354: close without data; else QUIT)
    Idle,            // KeepConnection: a transaction ended and the connection is kept for the
                     // next request; nothing is awaited
    Reset,           // RSET sent on a kept connection after a failed transaction; 250 awaited
    Quit,            // QUIT sent; only 221 and the close remain
};

// What a state listens to.
enum class Awaits : std::uint8_t {
    Nothing,  // replies are shown and change nothing
    Closing,  // only 221 acts (the outcome is known; the connection is ending)
    Reply,    // the first reply after the awaited command left the socket must be one this
              // state names: not a reply, or a code it cannot take, is a protocol failure
};

// Which of the waits for the server a state's reply timer measures (RFC 5321, 4.5.3.2).
enum class Wait : std::uint8_t {
    None,       // no timer runs
    Connect,    // connecting, the greeting, the TLS handshake
    Probe,      // the TLS handshake after a greeting that did not come
    Command,    // the reply to a command
    Data,       // the 354 to DATA
    DataBlock,  // each block of the message data to be written (restarted at every write)
    EndOfData,  // the reply to the end of the message
};

// How a transaction that fails in a state ends: QUIT, or closing the connection while the
// server still reads message data (a QUIT would be taken as data).
enum class Ending : std::uint8_t { Quit, Close };

struct StateRule {
    using Handler = void (SmtpControl::*)(const Reply&);
    Awaits awaits = Awaits::Nothing;
    std::array<std::int16_t, 2> accepts{};  // the codes that move the state on (0: none)
    Handler accepted = nullptr;             // one of those
    Handler refused = nullptr;              // a code from 400 up (221 and 421 act in every state)
    Handler unexpected = nullptr;           // a code from 200 to 399 that is not accepted
    Handler early = nullptr;                // a reply with no command awaiting it (began before
                                            // the command was written): nullptr, shown only
    Wait wait = Wait::None;                 // what the reply timer measures
    bool transaction = false;               // MAIL FROM sent, the message's fate not yet known
    bool resets = false;                    // a failure here leaves the server able to go on: on a kept
                                            // connection it stays for the next request (RSET first)
    Ending ending = Ending::Quit;

    bool Accepts(std::int16_t code) const { return code != 0 && (accepts[0] == code || accepts[1] == code); }
};

}  // namespace tolvane
