#include "session/MessageTransport.h"

#include <algorithm>

#include "control/SocketFailures.h"

namespace tolvane {

BdatTransport::BdatTransport(Wire& wire, const bool& ended) : wire_(wire), ended_(ended) {
    chunk_.reserve(kChunkBytes + kRoomBytes);
}

void BdatTransport::Write(std::string_view text, Kind) {
    if (ended_) FailBadState();
    const bool inRoom = roomAt_ != std::string::npos && text.data() == chunk_.data() + roomAt_ &&
                        roomAt_ + text.size() <= chunk_.size();
    if (roomAt_ != std::string::npos) chunk_.resize(inRoom ? roomAt_ + text.size() : roomAt_);
    roomAt_ = std::string::npos;
    if (inRoom) text = {};
    // A long text fills one chunk after another, so that no chunk grows past the bound.
    while (!text.empty()) {
        const std::size_t take = std::min(text.size(), kChunkBytes - std::min(chunk_.size(), kChunkBytes));
        chunk_.append(text.substr(0, take));
        text.remove_prefix(take);
        if (chunk_.size() >= kChunkBytes) SendChunk(false);
    }
    if (chunk_.size() >= kChunkBytes) SendChunk(false);
}

// The room at the chunk's end: a text composed there is taken where it lies.
std::span<char> BdatTransport::Room(std::size_t bytes) {
    if (roomAt_ != std::string::npos) chunk_.resize(roomAt_);
    roomAt_ = chunk_.size();
    chunk_.resize(roomAt_ + bytes);
    return {chunk_.data() + roomAt_, bytes};
}

void BdatTransport::End() {
    if (ended_) FailBadState();
    if (roomAt_ != std::string::npos) chunk_.resize(roomAt_);
    roomAt_ = std::string::npos;
    chunk_ += "\r\n";
    SendChunk(true);
}

// The chunk's command and its octets; the reply answers both.
void BdatTransport::SendChunk(bool last) {
    wire_.Send("BDAT " + std::to_string(chunk_.size()) + (last ? " LAST" : "") + "\r\n");
    wire_.Send(chunk_, 1);
    chunk_.clear();
}

}  // namespace tolvane
