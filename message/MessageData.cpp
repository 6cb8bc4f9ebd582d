#include "message/MessageData.h"

#include "control/Smtp.h"

namespace tolvane {

std::string CrLfLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\r\n";
    }
    return out;
}

namespace {

// True when the text needs no change: every CR and LF stands in a CR LF pair and no line
// begins with "." (the common case, checked without copying).
bool AlreadyWireData(std::string_view text) {
    if (!text.empty() && text.front() == '.') return false;
    const std::size_t size = text.size();
    for (std::size_t at = 0; at < size; ++at) {
        const char c = text[at];
        if (c != '\r' && c != '\n') continue;
        if (c != '\r' || at + 1 >= size || text[at + 1] != '\n') return false;
        if (at + 2 < size && text[at + 2] == '.') return false;
        ++at;
    }
    return true;
}

}  // namespace

std::string ToWireData(std::string_view text) {
    if (AlreadyWireData(text)) return std::string(text);
    const std::string lines = CrLfLineEnds(text);
    std::string wire;
    wire.reserve(lines.size() + lines.size() / 64 + 2);
    bool lineStart = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lineStart && lines[i] == '.') wire += '.';
        wire += lines[i];
        lineStart = lines[i] == '\n';
    }
    return wire;
}

// The one routine through which all message data is sent.
void Smtp::SendMessageData(const std::string& text) { wstcp_->SendData(ToWireData(text)); }

}  // namespace tolvane
