// A fuzzer of the dialogue: the input is one SMTP session as a server might play it, and
// ProtocolChecker stops the process at the first rule the control breaks.
//
// Input: one settings byte, then records separated by NUL bytes. The first byte of a
// record says what happens:
//   D<bytes>   the bytes arrive (one data-arrival event)
//   Y<record>  the record happens during the control's next yield (inside the transfer)
//   C          the server closes the connection      E   a socket error
//   X          the host cancels                      P   the socket reports send progress
//   S          the host sends again, once the connection is closed
// Settings bits: 0-1 copy recipients (0-3), 2 one attachment, 3 x-uuencode, 4 plain text,
// 5 HTML text, 6 a line too long for relays in the HTML text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/Smtp.h>
#include "fuzz/ProtocolChecker.h"
#include "runtime/scripted/ScriptedSocket.h"

namespace tolvane::fuzz {
namespace {

class CheckedSocket : public ScriptedSocket {
public:
    explicit CheckedSocket(ProtocolChecker& checker) : checker_(checker) {}
    void SendData(std::string_view text) override {
        ScriptedSocket::SendData(text);
        checker_.ClientSent(text);
    }

private:
    ProtocolChecker& checker_;
};

class CheckedEvents : public SmtpEvents {
public:
    explicit CheckedEvents(ProtocolChecker& checker) : checker_(checker) {}
    void SendComplete(bool delivered) override { checker_.Outcome(delivered); }

private:
    ProtocolChecker& checker_;
};

class Session : public Host {
public:
    explicit Session(std::uint8_t settings) : settings_(settings) {
        auto owned = std::make_unique<CheckedSocket>(checker_);
        socket_ = owned.get();
        smtp_ = std::make_unique<Smtp>(events_, *this, std::move(owned));
        smtp_->MessageFrom("alice@example.org");
        smtp_->MessageTo("bob@example.org");
        static const char* const kCopies[] = {"", "c1@x.test", " c1@x.test; ;c2@x.test;", "c1@x.test;c2@x.test"};
        smtp_->CarbonCopies(kCopies[settings & 3]);
        if ((settings & 3) == 3) smtp_->BlindCarbonCopies("c3@x.test ");
        smtp_->ServerName("mx.example.org");
        smtp_->ServerPort(25);
        smtp_->EncodeType(settings & 8 ? 1 : 0);
        if (settings & 16) smtp_->MessageText(std::string("Hello\r\n.\r\nworld"));
        if (settings & 32) smtp_->MessageStyledText("<p>" + std::string(settings & 64 ? 1200 : 20, 'h') + "</p>");
        Send();
    }

    void Play(std::string_view record) {
        if (record.empty()) return;
        const std::string_view rest = record.substr(1);
        switch (record[0]) {
            case 'D':
                if (socket_->State() != sckConnected) return;
                checker_.ServerSent(rest);
                return socket_->DeliverData(std::string(rest));
            case 'Y':
                if (pending_.size() < 64) pending_.emplace_back(rest);
                return;
            case 'C':
                if (socket_->State() == sckConnected) socket_->DeliverClose();
                return;
            case 'E':
                if (socket_->State() != sckClosed) socket_->DeliverError(10054, "Connection reset by peer");
                return;
            case 'X':
                return smtp_->CancelSend();
            case 'P':
                if (socket_->State() == sckConnected) socket_->DeliverProgress(10, 0), socket_->DeliverSendComplete();
                return;
            case 'S':
                if (socket_->State() == sckClosed && sends_ < 4) Send();
                return;
            default:
                return;
        }
    }

    void Yield() override {
        if (pending_.empty()) return;
        const std::string record = std::move(pending_.front());
        pending_.pop_front();
        Play(record);
    }
    std::optional<std::string> ComputerName(std::size_t) override { return std::string("fuzzhost"); }
    LocalDateTime Now() override { return {2026, 12, 23, 9, 0, 0}; }
    std::uint32_t Seed() override { return 7; }

private:
    void Send() {
        ++sends_;
        if (settings_ & 4) {
            smtp_->AttachFiles(TextArray::FromIndex1({AttachmentPath()}));
            smtp_->SendMessageWithFiles();
        } else {
            smtp_->SendMessage();
        }
        if (socket_->State() != sckConnecting) return;
        checker_.Connected();
        socket_->DeliverConnected();
    }

    // A file of 2,000 bytes of every value, written once per process and removed at exit.
    static std::string AttachmentPath() {
        struct TempFile {
            TempFile() : path(std::filesystem::temp_directory_path() / ("dialogue-fuzzer-" + std::to_string(::getpid()))) {
                std::ofstream out(path, std::ios::binary);
                for (int i = 0; i < 2000; ++i) out.put(static_cast<char>(i * 7 + 3));
            }
            ~TempFile() {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
            std::filesystem::path path;
        };
        static const TempFile file;
        return file.path.string();
    }

    std::uint8_t settings_;
    ProtocolChecker checker_;
    CheckedEvents events_{checker_};
    CheckedSocket* socket_ = nullptr;
    std::unique_ptr<Smtp> smtp_;
    std::deque<std::string> pending_;
    int sends_ = 0;
};

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    tolvane::fuzz::Session session(data[0]);
    for (std::size_t start = 0; start <= input.size();) {
        const auto end = std::min(input.find('\0', start), input.size());
        session.Play(input.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
