#pragma once
// The one road of bytes to the server. Every byte the control sends goes through Send, which
// counts it so that each reply can be matched to the command it answers (session/SentMarks.h).
#include <memory>
#include <span>
#include <string_view>

#include <tolvane/smtp/Socket.h>
#include "session/SentMarks.h"

namespace tolvane {

class Wire {
public:
    Wire(std::unique_ptr<Socket>& socket, SentMarks& marks) : socket_(socket), marks_(marks) {}
    // Queues the bytes; `replies` commands among them each await a reply.
    void Send(std::string_view bytes, int replies = 0) {
        marks_.Queued(bytes.size());
        socket_->SendData(bytes);
        marks_.Await(replies);
    }
    // Room the socket lends for the next text (Socket::SendSpace).
    std::span<char> Room(std::size_t bytes) { return socket_->SendSpace(bytes); }

private:
    std::unique_ptr<Socket>& socket_;
    SentMarks& marks_;
};

}  // namespace tolvane
