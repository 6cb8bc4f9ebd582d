#pragma once
// Transcript tables: each step is a trigger (a reply from the server, or an event of the
// connection) and the events and socket calls it must produce, in order.
#include "ControlFixture.h"

namespace tolvane {

using Lines = std::vector<std::string>;

struct Step {
    std::string trigger;  // "<connected>", "<closed>", "<cancel>", "<tls>", "<tls failed>", or data
    Lines expected;       // a last element of "..." compares only the lines before it
};

// What a reply raises before the events it causes.
inline std::string DataLine(const std::string& reply) { return "DataReturn " + QuoteText(reply); }
inline Step ReplyStep(const std::string& text, const Lines& after) {
    Lines lines = {"SocketState 7", DataLine(text)};
    lines.insert(lines.end(), after.begin(), after.end());
    return {text, lines};
}

inline void RunSteps(ControlFixture& f, ScriptedSocket& socket, SmtpControl& smtp, const std::vector<Step>& steps,
                     std::vector<std::string>& log) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        log.clear();
        if (step.trigger == "<connected>")
            socket.DeliverConnected();
        else if (step.trigger == "<closed>")
            socket.DeliverClose();
        else if (step.trigger == "<cancel>")
            smtp.CancelSend();
        else if (step.trigger == "<tls>")
            socket.DeliverTlsHandshake(true);
        else if (step.trigger == "<tls failed>")
            socket.DeliverTlsHandshake(false, "certificate verify failed");
        else
            socket.DeliverData(step.trigger);
        Lines got = log;
        Lines want = step.expected;
        if (!want.empty() && want.back() == "...") {
            want.pop_back();
            if (got.size() > want.size()) got.resize(want.size());
        }
        EXPECT_EQ(got, want) << "step " << i + 1 << ": " << step.trigger;
    }
    (void)f;
}

}  // namespace tolvane
