#pragma once
#include <cstdint>

namespace tolvane {

// What the dialogue waits for. In every state but None and Message exactly one command (or
// the greeting) is awaited, and only its reply moves the dialogue on.
enum class DialogueState : std::uint8_t {
    None,           // no connection, or the connection has been closed here
    Greeting,       // connected; the server's 220 is awaited
    Helo,           // HELO sent
    MailFrom,       // MAIL FROM sent
    Recipient,      // a RCPT TO other than the last sent
    LastRecipient,  // the last RCPT TO sent
    Data,           // DATA sent; 354 is awaited
    Message,        // 354 came; the message is being sent
    EndOfData,      // the end-of-data line sent; the reply to the message is awaited
    Quit,           // QUIT sent; only 221 and the close remain
};

}  // namespace tolvane
