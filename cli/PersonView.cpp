#include "cli/PersonView.h"

#include <cstdio>

#include <tolvane/smtp/Catalogue.h>
#include "modules/Text.h"

namespace tolvane::cli {
namespace {

std::string Hex(unsigned char byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

int ReplyCode(std::string_view reply) {
    if (reply.size() < 3 || reply.substr(0, 3).find_first_not_of("0123456789") != std::string_view::npos) return 0;
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

}  // namespace

std::string Printable(std::string_view text) {
    const bool utf8 = IsValidUtf8(text);
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = utf8 && byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (byte < 32 || byte == 127 || (!utf8 && byte >= 128)) {
            shown += Hex(byte);
        } else if (c1) {
            shown += Hex(byte) + Hex(static_cast<unsigned char>(text[++i]));
        } else {
            shown += text[i];
        }
    }
    return shown;
}

std::string PrintableLine(std::string_view text) { return Printable(Trim(SingleLine(text))); }

void PersonView::Status(std::int32_t number, const std::string& text) {
    const std::string_view connected = catalogue::kConnectedTo;
    if (number == catalogue::StatusConnected && text.starts_with(connected)) server_ = text.substr(connected.size());
    line_("  " + Printable(text));
}

// A refusal is followed by the reply that caused it, line by line.
void PersonView::LastError(std::int32_t number, const std::string& text) {
    if (number == 0 && text.empty()) return;
    line_("  error " + std::to_string(number) + ": " + PrintableLine(text));
    if (ReplyCode(lastReply_) < 400) return;
    for (std::size_t start = 0; start < lastReply_.size();) {
        auto end = lastReply_.find('\n', start);
        if (end == std::string::npos) end = lastReply_.size();
        std::string_view line = std::string_view(lastReply_).substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line_("  server said: " + Printable(line));
        start = end + 1;
    }
    lastReply_.clear();
}

}  // namespace tolvane::cli
