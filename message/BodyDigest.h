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
    // One whole encoded line (an attachment's): a digest that canonicalizes may take it as it is.
    virtual void UpdateLine(std::string_view line) { Update(line); }
};

class BodyDigest final : public MessageSink {
public:
    explicit BodyDigest(Digest& digest) : digest_(digest) {}
    void Write(std::string_view text, Kind kind) override {
        if (!body_) return;
        if (kind == Kind::EncodedLine)
            digest_.UpdateLine(text);
        else
            digest_.Update(text);
    }
    void BodyBegins() override { body_ = true; }

private:
    Digest& digest_;
    bool body_ = false;
};

}  // namespace tolvane
