#pragma once
// The body of a message, as a digest takes it (a DKIM body hash): the octets after the blank
// line that ends the header section, in CR LF lines (put CanonicalLines before it), without
// dot-stuffing. It reads the attachments as the wire does, so the digest costs no more
// memory than the send.
#include <string_view>

#include "codec/MessageSink.h"

namespace tolvane {

class Digest {
public:
    virtual ~Digest() = default;
    virtual void Update(std::string_view octets) = 0;
};

class BodyDigest final : public MessageSink {
public:
    explicit BodyDigest(Digest& digest) : digest_(digest) {}
    void Write(std::string_view text, Kind) override {
        if (body_) digest_.Update(text);
    }
    void BodyBegins() override { body_ = true; }

private:
    Digest& digest_;
    bool body_ = false;
};

}  // namespace tolvane
