#include "runtime/EventLog.h"

#include <cstdio>

namespace tolvane {

std::string QuoteText(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': quoted += "\\\\"; break;
            case '"': quoted += "\\\""; break;
            case '\r': quoted += "\\r"; break;
            case '\n': quoted += "\\n"; break;
            case '\t': quoted += "\\t"; break;
            default:
                if (byte < 32 || byte >= 127) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    quoted += hex;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

void EventLog::DataReturn(const std::string& data) { write_("DataReturn " + QuoteText(data)); }
void EventLog::PercentageSent(std::int32_t percent) { write_("PercentageSent " + std::to_string(percent)); }
void EventLog::Status(std::int32_t number, const std::string& text) {
    write_("Status " + std::to_string(number) + " " + QuoteText(text));
}
void EventLog::LastError(std::int32_t number, const std::string& text) {
    write_("LastError " + std::to_string(number) + " " + QuoteText(text));
}
void EventLog::SendComplete(bool delivered) { write_(std::string("SendComplete ") + (delivered ? "True" : "False")); }
void EventLog::SocketState(std::int16_t state) { write_("SocketState " + std::to_string(state)); }
void EventLog::ControlState(std::int16_t state) { write_("ControlState " + std::to_string(state)); }
void EventLog::Outcome(std::int32_t kind, std::int32_t number, const std::string& text) {
    write_("Outcome " + std::to_string(kind) + " " + std::to_string(number) + " " + QuoteText(text));
}

void EventLog::RecipientRefused(const std::string& address, const std::string& reply) {
    write_("RecipientRefused " + QuoteText(address) + " " + QuoteText(reply));
}

}  // namespace tolvane
