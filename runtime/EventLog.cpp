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

void EventLog::DataReturn(const std::string& StrData) { write_("DataReturn " + QuoteText(StrData)); }
void EventLog::PercentageSent(std::int32_t LngPercent) { write_("PercentageSent " + std::to_string(LngPercent)); }
void EventLog::Status(std::int32_t LngStatusNumber, const std::string& StrStatus) {
    write_("Status " + std::to_string(LngStatusNumber) + " " + QuoteText(StrStatus));
}
void EventLog::LastError(std::int32_t LngError, const std::string& StrError) {
    write_("LastError " + std::to_string(LngError) + " " + QuoteText(StrError));
}
void EventLog::SendComplete(bool BoolComplete) {
    write_(std::string("SendComplete ") + (BoolComplete ? "True" : "False"));
}
void EventLog::SocketState(std::int16_t State) { write_("SocketState " + std::to_string(State)); }
void EventLog::ControlState(std::int16_t State) { write_("ControlState " + std::to_string(State)); }
void EventLog::Outcome(std::int32_t LngOutcome, std::int32_t LngNumber, const std::string& StrText) {
    write_("Outcome " + std::to_string(LngOutcome) + " " + std::to_string(LngNumber) + " " + QuoteText(StrText));
}

}  // namespace tolvane
