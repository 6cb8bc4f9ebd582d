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

std::string ToWireData(std::string_view text) {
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
