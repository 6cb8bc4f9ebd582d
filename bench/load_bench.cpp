// Many controls in one Asio loop: N controls sending at once (or one after another) to an
// SMTP server, each with an attachment of the given size or a text of the given size.
// Prints how many were delivered, the time, the rate and the deepest nesting of yields;
// exits 0 only when every message was delivered and, with --max-nesting, the nesting
// stayed within it.
//
//   load_bench --port P [--server 127.0.0.1] [--controls N] [--kb K | --text-bytes B]
//              [--sequential] [--max-nesting D] [--limit SECONDS]
// --sequential sends N messages one after another through one control, as a host that
// sends many messages does.
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tolvane/smtp/Smtp.h>
#include <tolvane/smtp/AsioHost.h>
#include <tolvane/smtp/AsioSocket.h>

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

struct Settings {
    std::string server = "127.0.0.1";
    int port = 0;
    int controls = 100;
    int kilobytes = 64;
    int textBytes = 0;  // when above 0: a text message of this size instead of an attachment
    bool sequential = false;
    std::size_t maxNesting = 0;  // 0: not checked
    int limitSeconds = 600;
};

struct Tally {
    int delivered = 0, failed = 0, finished = 0;
};

// One control and what its events say.
class Sender : public SmtpEvents {
public:
    Sender(AsioHost& host, Tally& tally) : tally_(tally), smtp_(*this, host, std::make_unique<AsioSocket>(host)) {}

    // Ready for the next message through the same control.
    void Reset() { started_ = finished_ = outcome_ = false; }

    Smtp& Control() { return smtp_; }

    void SendComplete(bool delivered) override {
        if (outcome_) return;
        outcome_ = true;
        ++(delivered ? tally_.delivered : tally_.failed);
    }
    void LastError(std::int32_t, const std::string&) override {
        if (outcome_) return;
        outcome_ = true;
        ++tally_.failed;
    }
    void ControlState(std::int16_t state) override {
        if (state == ControlConnecting) started_ = true;
        if (state != ControlOffline || !started_ || finished_) return;
        finished_ = true;
        ++tally_.finished;
    }

private:
    Tally& tally_;
    bool started_ = false, finished_ = false, outcome_ = false;
    Smtp smtp_;
};

bool Parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (option == "--server")
            s.server = value();
        else if (option == "--port")
            s.port = std::atoi(value().c_str());
        else if (option == "--controls")
            s.controls = std::atoi(value().c_str());
        else if (option == "--kb")
            s.kilobytes = std::atoi(value().c_str());
        else if (option == "--text-bytes")
            s.textBytes = std::atoi(value().c_str());
        else if (option == "--sequential")
            s.sequential = true;
        else if (option == "--max-nesting")
            s.maxNesting = static_cast<std::size_t>(std::atoi(value().c_str()));
        else if (option == "--limit")
            s.limitSeconds = std::atoi(value().c_str());
        else
            return false;
    }
    return s.port > 0 && s.controls > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!Parse(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: load_bench --port P [--server HOST] [--controls N] [--kb K | --text-bytes B] "
                     "[--sequential] [--max-nesting D] [--limit SECONDS]\n");
        return 2;
    }

    const auto file = std::filesystem::temp_directory_path() / ("load_bench-" + std::to_string(getpid()) + ".dat");
    std::string text;
    if (settings.textBytes > 0) {
        for (int i = 0; static_cast<int>(text.size()) < settings.textBytes; ++i)
            text += "line " + std::to_string(i) + " of the message\r\n";
        text.resize(static_cast<std::size_t>(settings.textBytes));
    } else {
        std::vector<char> bytes(static_cast<std::size_t>(settings.kilobytes) * 1024);
        std::mt19937 random(7);
        for (char& b : bytes) b = static_cast<char>(random());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    asio::io_context io;
    AsioHost host(io);
    Tally tally;
    std::vector<std::unique_ptr<Sender>> senders;
    int next = 0;
    const auto start = [&](Sender& sender) {
        Smtp& smtp = sender.Control();
        smtp.ServerName(settings.server);
        smtp.ServerPort(settings.port);
        smtp.MessageFrom("load@example.org");
        smtp.MessageTo("sink@example.org");
        smtp.MessageSubject("load " + std::to_string(next));
        if (settings.textBytes > 0) {
            smtp.MessageText(text);
            smtp.SendMessage();
        } else {
            smtp.AttachFiles(TextArray::FromIndex1({file.string()}));
            smtp.SendMessageWithFiles();
        }
    };
    for (int i = 0; i < (settings.sequential ? 1 : settings.controls); ++i)
        senders.push_back(std::make_unique<Sender>(host, tally));
    // Every send starts from the top of the loop, never from inside a control's event.
    const auto startNext = [&] {
        Sender& sender = *senders[settings.sequential ? 0 : static_cast<std::size_t>(next)];
        sender.Reset();
        ++next;
        start(sender);
    };

    const auto began = Clock::now();
    const auto deadline = began + std::chrono::seconds(settings.limitSeconds);
    if (!settings.sequential)
        while (next < settings.controls) startNext();
    while (tally.finished < settings.controls && Clock::now() < deadline) {
        if (settings.sequential && next == tally.finished) startNext();
        io.run_one_for(std::chrono::milliseconds(100));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    senders.clear();
    std::filesystem::remove(file);

    std::printf(
        "messages %d (%s), delivered %d/%d, failed %d, unfinished %d, %.2f s, %.0f messages/s, "
        "deepest nesting %zu\n",
        settings.controls, settings.sequential ? "sequential" : "concurrent", tally.delivered, settings.controls,
        tally.failed, settings.controls - tally.finished, seconds, tally.delivered / seconds, host.DeepestYield());
    const bool nestingOk = settings.maxNesting == 0 || host.DeepestYield() <= settings.maxNesting;
    return tally.delivered == settings.controls && nestingOk ? 0 : 1;
}
