#pragma once
// The body of a message, as a digest takes it (a DKIM body hash): the octets after the blank
// line that ends the header section, in CR LF lines (put CanonicalLines before it), without
// dot-stuffing. It reads the attachments as the wire does, so the digest costs no more
// memory than the send. The header section before it is kept as it stands (it is small).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "codec/MessageSink.h"

namespace tolvane {

class Digest {
public:
    virtual ~Digest() = default;
    virtual void Update(std::string_view octets) = 0;
    // Whole encoded lines (MessageSink::Kind::EncodedLine).
    virtual void UpdateLine(std::string_view line) { Update(line); }
    // Room to compose the next octets in, as MessageSink::Room lends it; empty when the
    // digest has none to lend.
    virtual std::span<char> Room(std::size_t bytes) {
        (void)bytes;
        return {};
    }
};

class BodyDigest final : public MessageSink {
public:
    explicit BodyDigest(Digest& digest) : digest_(digest) {}
    void Write(std::string_view text, Kind kind) override {
        if (!body_) {
            header_ += text;
            return;
        }
        if (kind == Kind::EncodedLine)
            digest_.UpdateLine(text);
        else
            digest_.Update(text);
    }
    std::span<char> Room(std::size_t bytes) override {
        if (body_)
            if (const std::span<char> room = digest_.Room(bytes); !room.empty()) return room;
        return MessageSink::Room(bytes);
    }
    void BodyBegins() override { body_ = true; }
    const std::string& HeaderSection() const { return header_; }

private:
    Digest& digest_;
    std::string header_;
    bool body_ = false;
};

}  // namespace tolvane
