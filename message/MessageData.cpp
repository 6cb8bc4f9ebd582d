#include "message/MessageData.h"

#include <cstring>

#include "control/SmtpControl.h"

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

// Checked with memchr and without copying: the common case.
bool IsWireData(std::string_view text) {
    if (!text.empty() && text.front() == '.') return false;
    const char* at = text.data();
    const char* const end = at + text.size();
    const auto find = [](const char* from, const char* to, char c) {
        return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(to - from)));
    };
    for (;;) {
        const char* lf = find(at, end, '\n');
        if (!lf) return find(at, end, '\r') == nullptr;
        if (lf == at || lf[-1] != '\r' || find(at, lf - 1, '\r')) return false;
        if (lf + 1 < end && lf[1] == '.') return false;
        at = lf + 1;
    }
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

// The one routine through which all message data is sent. Text that needs no change goes
// to the socket without a copy.
void SmtpControl::SendMessageData(std::string_view text, Data kind) {
    if (send_.measured) {
        *send_.measured += kind == Data::EncodedLine || IsWireData(text) ? text.size() : CrLfLineEnds(text).size();
        return;
    }
    if (kind == Data::EncodedLine || IsWireData(text)) return Transmit(text);
    Transmit(ToWireData(text));
}

}  // namespace tolvane
