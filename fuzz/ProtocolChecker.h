#pragma once
// Watches one SMTP connection from outside the control, from the bytes the server hands
// over and the texts the control sends, and stops the process at the first broken rule:
//   - a command goes out only after a reply that began after the previous command (or,
//     for the first, after the connection opened): one command in flight;
//   - message data goes out only after DATA was answered by 354, and only until the
//     end-of-data line; outside it every send is one command line;
//   - nothing goes out after QUIT;
//   - SendComplete comes at most once, and True only for a 250 that began after the end
//     of data had been sent.
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::fuzz {

class ProtocolChecker {
public:
    void Connected();
    void ServerSent(std::string_view bytes);
    void ClientSent(std::string_view text);
    void Outcome(bool delivered);

private:
    enum class Phase { Commands, Message, AfterQuit };
    void ReplyComplete();
    [[noreturn]] static void Broken(const char* rule, std::string_view detail);

    Phase phase_ = Phase::Commands;
    std::string line_;            // the server's unfinished line
    bool replyOpen_ = false;      // a reply has begun and not ended
    bool replyAfterCommand_ = false;  // the open reply began after the last command went out
    bool replyAfterEnd_ = false;      // the open reply began after the end of data went out
    int code_ = -1;     // the open reply's code, from its first line as the control reads it
    bool firstLine_ = true;
    int answered_ = 0;  // replies that began after the last command and are complete
    bool lastWasData_ = false;
    bool endOfDataSent_ = false;
    int messageReply_ = -1;  // code of the first reply that began after the end of data
    int outcomes_ = 0;
};

}  // namespace tolvane::fuzz
