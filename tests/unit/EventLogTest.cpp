// The --events line format, against literal bytes.
#include <gtest/gtest.h>

#include "runtime/EventLog.h"

namespace tolvane {
namespace {

// The log passes each event to the callback as one finished line, so the order of the calls is
// checked too.
TEST(EventLog, LinesQuoteTextsWithEscapesAndHexBytes) {
    std::vector<std::string> lines;
    EventLog log([&](const std::string& line) { lines.push_back(line); });
    // The length of 21 is given because the text holds a zero byte before its last character. Line
    // breaks, tabs, quotes and backslashes get short escapes, other bytes outside printable ASCII
    // two upper-case hex digits.
    log.DataReturn(std::string("250 ok\r\n\t\"q\" \\ \x01\x7f\x80\xff\0z", 21));
    log.Status(12, "Attempting to connect to 127.0.0.1");
    log.LastError(10061, "");
    log.SendComplete(false);
    log.PercentageSent(-1);
    log.SocketState(7);
    log.ControlState(0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"(DataReturn "250 ok\r\n\t\"q\" \\ \x01\x7F\x80\xFF\x00z")",
                         R"(Status 12 "Attempting to connect to 127.0.0.1")",
                         R"(LastError 10061 "")",
                         "SendComplete False",
                         "PercentageSent -1",
                         "SocketState 7",
                         "ControlState 0",
                     }));
}

}  // namespace
}  // namespace tolvane
