#pragma once
// Watches one SMTP session from outside the control, from the bytes the server hands over,
// the texts the control queues and the moments its writes complete, and stops the process
// at the first broken rule:
//   - a command is queued only after a reply that began after the previous command had
//     been written (or, for the first, after the connection or the TLS handshake): one
//     command in flight, and "sent" means written; the exceptions are a pipelined batch
//     (MAIL FROM, RCPT TO lines, DATA last, in one send) after an EHLO reply that offered
//     PIPELINING, whose every command must be answered before the next send, and BDAT
//     chunks (with CHUNKING offered too: the batch without DATA, then chunks sent without
//     waiting, each exactly the octets it declares, none after LAST or after a refused one,
//     and no command until every chunk has its reply);
//   - message data goes out only after DATA (in a batch: the batch's last reply) was
//     answered by 354, and only until the
//     end-of-data line; it never holds a line of a single "."; outside it every send is one
//     command line;
//   - after a reply that answers a command and is no SMTP reply (three digits 2-5, 0-5,
//     0-9, then a blank, "-" or the line end, one code on every line), one whose positive
//     code the command cannot have, a reply during the message data, or a reply longer
//     than 64 KiB, nothing more is sent: the control ends the connection;
//   - nothing is queued during the TLS handshake, after QUIT, or after the server closed;
//   - SendComplete comes at most once per transaction, True only for a 250 that began after
//     the end of data had been written;
//   - no event and no send once the host has destroyed the control;
//   - at most one Outcome per send request, and none for a request that was not made.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tolvane::fuzz {

class ProtocolChecker {
public:
    void Connected();
    // The control asked its socket for TLS; the plaintext stream ends here.
    void TlsStarted();
    void Handshaken(bool established);
    void ServerSent(std::string_view bytes);
    // The control has handled the bytes of the last ServerSent.
    void ArrivalHandled();
    void ServerClosed();
    void ClientSent(std::string_view text);
    // The first `total` bytes queued on this stream have been written.
    void ClientWritten(std::uint64_t total);
    void Event();
    void Outcome(bool delivered);
    void RequestMade();
    void RequestEnded();
    void Destroyed();

private:
    enum class Phase { Commands, Handshake, Message, Chunks, AfterQuit, Closed };
    void ReplyComplete();
    void ChunkReply(int code);
    // The line of the last send (a batch's lines in turn) that the next answering reply answers.
    std::string AwaitedCommand() const;
    // Whether the command can have this positive reply, for the commands whose unexpected
    // replies end the connection.
    static bool Expected(std::string_view command, int code);
    bool ChunkSent(std::string_view text);
    void StartStream();
    [[noreturn]] static void Broken(const char* rule, std::string_view detail);

    Phase phase_ = Phase::Commands;
    bool destroyed_ = false;
    std::uint64_t queued_ = 0, written_ = 0;
    std::uint64_t awaitedEnd_ = 0;  // queued_ after the last command (or end of data)
    std::string line_;              // the server's unfinished line
    bool replyOpen_ = false;        // a reply has begun and not ended
    bool replyAnswers_ = false;     // the open reply began after the awaited bytes were written
    std::uint64_t openedAt_ = 0;    // queued_ when the open reply began
    int code_ = -1;                 // the open reply's code, from its first line
    bool firstLine_ = true;
    int answered_ = 0;           // answering replies complete since the last command
    int needed_ = 1;             // replies the last send awaits (a batch: one per line)
    bool ehloAnswered_ = false;  // a 250 has answered the last EHLO
    bool pipeliningOffered_ = false;
    bool chunkingOffered_ = false;
    bool dsnOffered_ = false;
    bool requireTlsOffered_ = false;
    std::uint64_t replyBytes_ = 0;         // the open reply's length
    std::uint64_t writtenAtOpen_ = 0;      // written_ when the open reply began
    std::string silenced_;                 // why nothing more may be sent on this connection
    std::string silencing_;                // why, from the end of the arrival being handled
    bool batchRefused_ = false;            // a command of the last send was refused
    std::uint64_t chunkLeft_ = 0;          // octets of the chunk being sent still to come
    std::deque<std::uint64_t> chunkEnds_;  // where each chunk awaiting its reply ends
    bool lastChunkSent_ = false, chunkRefused_ = false;
    std::string replyText_;  // the open reply's lines
    std::string lastCommand_;
    bool endOfDataSent_ = false;
    int messageReply_ = -1;         // code of the first answering reply after the end of data
    std::string dataTail_;          // the last bytes of the message data, for the lone "." rule
    int outcomes_ = 0;              // SendComplete events of the current request
    int requests_ = 0, ended_ = 0;  // send requests made, and their Outcome events
};

}  // namespace tolvane::fuzz
