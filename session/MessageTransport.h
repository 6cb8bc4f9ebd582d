#pragma once
// The last sinks of a message on its way to the server: after DATA's 354 the lines go to
// the wire as they are (dot-stuffed before, by codec/WireData); with CHUNKING (RFC 3030)
// they go in BDAT chunks, each a command that awaits its own reply, the last one marked LAST.
#include <string>

#include "codec/MessageSink.h"
#include "session/Wire.h"

namespace tolvane {

class DataTransport final : public MessageSink {
public:
    explicit DataTransport(Wire& wire) : wire_(wire) {}
    void Write(std::string_view text, Kind) override { wire_.Send(text); }
    std::span<char> Room(std::size_t bytes) override { return wire_.Room(bytes); }

private:
    Wire& wire_;
};

// Buffers the message into chunks of kChunkBytes; a chunk goes as "BDAT n" CR LF and its n
// octets at once, so a transaction that fails meanwhile stops between two chunks, where the
// server reads commands again. The message ends with the line end that DATA's end-of-data
// line would give it, in the chunk marked LAST. Nothing more is sent once `ended` is set (a
// chunk was refused).
class BdatTransport final : public MessageSink {
public:
    static constexpr std::size_t kChunkBytes = 256 * 1024;

    BdatTransport(Wire& wire, const bool& ended);
    void Write(std::string_view text, Kind kind) override;
    std::span<char> Room(std::size_t bytes) override;
    void End() override;

private:
    void SendChunk(bool last);

    static constexpr std::size_t kRoomBytes = 64 * 1024;  // the most a room may lend

    Wire& wire_;
    const bool& ended_;
    std::string chunk_;
    std::size_t roomAt_ = std::string::npos;  // where Room lent space in the chunk
};

}  // namespace tolvane
