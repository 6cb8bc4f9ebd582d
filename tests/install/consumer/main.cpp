// A program outside the project that uses the installed library: sends one message to
// 127.0.0.1:PORT and exits 0 when the server accepted it.
#include <tolvane/smtp/AsioHost.h>
#include <tolvane/smtp/AsioSocket.h>
#include <tolvane/smtp/Smtp.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct Outcome : tolvane::SmtpEvents {
    bool done = false, accepted = false;
    void SendComplete(bool ok) override { accepted = ok; }
    void LastError(std::int32_t number, const std::string& text) override {
        std::fprintf(stderr, "error %d: %s\n", number, text.c_str());
    }
    void ControlState(std::int16_t state) override { done = done || state == tolvane::ControlClosing; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    asio::io_context io;
    tolvane::AsioHost host(io);
    Outcome outcome;
    tolvane::Smtp smtp(outcome, host, std::make_unique<tolvane::AsioSocket>(host));
    smtp.ServerName("127.0.0.1");
    smtp.ServerPort(std::atoi(argv[1]));
    smtp.MessageFrom("consumer@example.org");
    smtp.MessageTo("inbox@example.org");
    smtp.MessageSubject(argv[2]);
    smtp.MessageText(std::string("Sent by a program linked against the installed library."));
    smtp.SendMessage();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!outcome.done && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(100));
    return outcome.accepted ? 0 : 1;
}
