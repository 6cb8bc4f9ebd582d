#pragma once
// Message data as SMTP carries it: lines that end with CR LF (RFC 5321, 2.3.8), and, between
// DATA's 354 and the end-of-data line, one more "." in front of every line that begins with
// "." (4.5.2). Both are sinks that keep their state from one text to the next, so a text
// need not begin or end a line.
#include <string>
#include <string_view>

#include "codec/MessageSink.h"

namespace tolvane {

// The text with every bare CR and bare LF made CR LF.
std::string CrLfLineEnds(std::string_view text);

// Every bare CR and bare LF becomes CR LF. A CR that ends a text waits for the next text,
// which may begin with its LF.
class CanonicalLines final : public ForwardingSink {
public:
    using ForwardingSink::ForwardingSink;
    void Write(std::string_view text, Kind kind) override;
    void End() override;

private:
    void ReleaseCr();

    bool heldCr_ = false;
    std::string out_;
};

// A "." that begins a line gets one more in front. Takes CR LF lines (CanonicalLines first).
class DotStuffing final : public ForwardingSink {
public:
    using ForwardingSink::ForwardingSink;
    void Write(std::string_view text, Kind kind) override;

private:
    bool lineStart_ = true;
    std::string out_;
};

}  // namespace tolvane
