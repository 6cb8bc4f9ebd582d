#pragma once
// What a person sees of a send: the status texts, errors with the server's own words for a
// refusal ("server said: ..."), and a progress bar on a terminal. Texts from the server are
// printed with control characters escaped, so they cannot move the cursor, retitle the
// window or clear the screen.
#include <functional>
#include <string>
#include <string_view>

#include <tolvane/smtp/SmtpEvents.h>

namespace tolvane::cli {

// The text with every control character (bytes below 32, 127, and the C1 controls of
// UTF-8) and every byte of invalid UTF-8 written \xHH.
std::string Printable(std::string_view text);
// A server's text as one printed line: without its final line end, every inner line break
// one blank, then Printable.
std::string PrintableLine(std::string_view text);

class PersonView : public SmtpEvents {
public:
    // `line` prints one line; `bar` draws the progress bar (nothing when not on a terminal).
    PersonView(std::function<void(const std::string&)> line, std::function<void(int percent)> bar)
        : line_(std::move(line)), bar_(std::move(bar)) {}

    void DataReturn(const std::string& data) override { lastReply_ = data; }
    void Status(std::int32_t number, const std::string& text) override;
    void LastError(std::int32_t number, const std::string& text) override;
    void PercentageSent(std::int32_t percent) override {
        if (percent > 0 && bar_) bar_(percent);
    }
    // The server the last connection was made to, as its Status named it (one of a list).
    const std::string& Server() const { return server_; }

private:
    std::function<void(const std::string&)> line_;
    std::function<void(int)> bar_;
    std::string lastReply_;  // the last reply, until an error has quoted it
    std::string server_;
};

}  // namespace tolvane::cli
