#pragma once
// Where a message goes as it is composed, front to back: to the wire (through dot-stuffing,
// or in BDAT chunks), into a count of its octets (SIZE), or into a digest of its body. Sinks
// chain: each passes what it makes of a text on to the next.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvane {

class MessageSink {
public:
    // Encoded lines (an attachment's base64 or full x-uuencode lines, one or many): each
    // holds no line break but its CR LF and does not begin with "."; no sink needs to look
    // into them.
    enum class Kind { Text, EncodedLine };

    virtual ~MessageSink() = default;
    virtual void Write(std::string_view text, Kind kind = Kind::Text) = 0;
    // Room in which to compose the next text of at most `bytes` (64 KiB at most): a Write of
    // a text that lies there takes it without a copy where the sink can. Valid until the
    // next call on the chain.
    virtual std::span<char> Room(std::size_t bytes) {
        if (room_.size() < bytes) room_.resize(bytes);
        return {room_.data(), bytes};
    }
    // The blank line that ends the header section has been written: the body follows.
    virtual void BodyBegins() {}
    // The whole message has been written.
    virtual void End() {}
    // A sink that only counts takes the size of an attachment's part (Count) instead of its
    // lines, so that nothing is read or encoded for it.
    virtual bool CountsOnly() const { return false; }
    virtual void Count(std::uint64_t octets) { (void)octets; }

private:
    std::string room_;
};

// A sink that passes everything on to the next, changing what it must.
class ForwardingSink : public MessageSink {
public:
    explicit ForwardingSink(MessageSink& next) : next_(next) {}
    void Write(std::string_view text, Kind kind) override { next_.Write(text, kind); }
    std::span<char> Room(std::size_t bytes) override { return next_.Room(bytes); }
    void BodyBegins() override { next_.BodyBegins(); }
    void End() override { next_.End(); }
    bool CountsOnly() const override { return next_.CountsOnly(); }
    void Count(std::uint64_t octets) override { next_.Count(octets); }

protected:
    MessageSink& next_;
};

}  // namespace tolvane
