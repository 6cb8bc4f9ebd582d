// A fuzzer of the dialogue: the input is one SMTP session as a server, the network and the
// host might play it, and ProtocolChecker stops the process at the first rule the control
// breaks; the sanitizers stop it at the first use of freed memory.
//
// Input: one settings byte (with bit 7 set, a second one follows), then records separated
// by NUL bytes. The first byte of a record says what happens:
//   D<bytes>   the bytes arrive (one data-arrival event)
//   R[n]<bytes> the bytes arrive repeated (n+1) x 64 times in one event (long replies)
//   W[n]       writes complete: all that is queued, or n+1 bytes of it (n the next byte)
//   Y<record>  the record happens during the control's next yield (inside the transfer)
//   C          the server closes the connection      E   a socket error
//   T          the TLS handshake succeeds            F   it fails
//   X          the host cancels                      P   the socket reports send progress
//   S          the host sends again, once the connection is closed or kept idle
//   Q          the host calls CloseConnection
//   K          the host destroys the control         Z[n] it does so at the (n+1)-th event
//   O[n]       a timer of the host expires: the reply timeout, or with n odd the idle timer
//              of a kept connection
//   A          the host turns AllowPartialDelivery, DSN (NOTIFY, RET, ENVID) and REQUIRETLS on,
//              or off again (at once: a setting may change during a session)
//   B          the host adds parts to the next request: bytes, a reader (its chunks in turn,
//              with pending answers, size unknown), an inline part and a calendar
//   G          the host turns DKIM signing (Ed25519) on, or off again
// Settings bits: 0-1 copy recipients (0-3), 2 one attachment, 3 x-uuencode, 4 plain text,
// 5 HTML text, 6 a line too long for relays in the HTML text. Second byte: 0-1 security
// (none, STARTTLS, TLS from the first byte), 2 a user name and password, 3 AUTH without
// TLS, 4 writes complete only by W records (else all complete before each event), 5 the
// EHLO dialogue alone (ExtendedHello), 6 an access token (with bit 2: XOAUTH2/OAUTHBEARER),
// 7 KeepConnection (the connection kept between requests).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/Smtp.h>
#include "fuzz/ProtocolChecker.h"
#include "runtime/scripted/ScriptedHost.h"
#include "runtime/scripted/ScriptedSocket.h"

namespace tolvane::fuzz {
namespace {

class CheckedSocket : public ScriptedSocket {
public:
    explicit CheckedSocket(ProtocolChecker& checker) : checker_(checker) {}
    void Connect() override {
        ScriptedSocket::Connect();
        checker_.Connected();
    }
    void SendData(std::string_view text) override {
        ScriptedSocket::SendData(text);
        checker_.ClientSent(text);
    }
    void StartTls(const TlsOptions& options) override {
        ScriptedSocket::StartTls(options);
        checker_.TlsStarted();
        handshaking = true;
    }
    bool handshaking = false;  // a handshake began and its outcome is not yet delivered

private:
    ProtocolChecker& checker_;
};

class Session : public Host, public SmtpEvents {
public:
    Session(std::uint8_t settings, std::uint8_t more) : settings_(settings), more_(more) {
        auto owned = std::make_unique<CheckedSocket>(checker_);
        socket_ = owned.get();
        socket_->ManualWrites(more & 16);
        smtp_ = std::make_unique<Smtp>(*this, *this, std::move(owned));
        smtp_->MessageFrom("alice@example.org");
        smtp_->MessageTo("bob@example.org");
        static const char* const kCopies[] = {"", "c1@x.test", " c1@x.test; ;c2@x.test;", "c1@x.test;c2@x.test"};
        smtp_->CarbonCopies(kCopies[settings & 3]);
        if ((settings & 3) == 3) smtp_->BlindCarbonCopies("c3@x.test ");
        smtp_->ServerName("mx.example.org");
        smtp_->ServerPort(25);
        smtp_->EncodeType(settings & 8 ? 1 : 0);
        if (settings & 16) smtp_->MessageText(std::string("Hello\r\n.\r\nworld\r\n."));
        if (settings & 32) smtp_->MessageStyledText("<p>" + std::string(settings & 64 ? 1200 : 20, 'h') + "</p>");
        smtp_->SecurityMode(more & 3);
        if (more & 4) {
            smtp_->UserName("alice");
            smtp_->Password("s3cret");
        }
        smtp_->AuthWithoutTls(more & 8);
        smtp_->ExtendedHello(more & 32);
        if (more & 64) smtp_->AccessToken("ya29.token");
        if (more & 128) smtp_->KeepConnection(30);
        Send();
    }

    void Play(std::string_view record) {
        if (record.empty()) return;
        const std::string_view rest = record.substr(1);
        if (record[0] == 'Y') {
            if (pending_.size() < 64) pending_.emplace_back(rest);
            return;
        }
        if (record[0] == 'K') return Destroy();
        if (record[0] == 'Z') {
            destroyAt_ = events_ + 1 + (rest.empty() ? 0 : static_cast<unsigned char>(rest[0]));
            return;
        }
        if (!smtp_) return;
        if (record[0] == 'X') return smtp_->CancelSend();
        if (record[0] == 'S') {
            if ((socket_->State() == sckClosed || idle_) && sends_ < 4) Send();
            return;
        }
        if (record[0] == 'Q') return smtp_->CloseConnection();
        if (record[0] == 'A') return ToggleDelivery();
        if (record[0] == 'B') return AddParts();
        if (record[0] == 'G') return ToggleSigning();
        if (record[0] == 'O') {
            const bool idle = !rest.empty() && (rest[0] & 1);
            return clocks_.FireTimer(idle ? ScriptedHost::kIdleTimer : ScriptedHost::kReplyTimer);
        }
        if (record[0] == 'W') {
            if (socket_->State() != sckConnected) return;
            socket_->CompleteWrites(rest.empty() ? socket_->PendingWrites() : static_cast<unsigned char>(rest[0]) + 1u);
            return checker_.ClientWritten(socket_->WrittenBytes());
        }
        const bool connected = socket_->State() == sckConnected;
        if (std::string_view("DRCEPTF").find(record[0]) == std::string_view::npos) return;
        if (record[0] == 'R' && rest.empty()) return;
        if (record[0] != 'E' && !connected) return;
        const bool handshake = record[0] == 'T' || record[0] == 'F';
        if (handshake && !std::exchange(socket_->handshaking, false)) return;
        if (record[0] == 'E' && socket_->State() == sckClosed) return;
        // Without manual writes everything queued is written before the event comes.
        if (!(more_ & 16)) checker_.ClientWritten(socket_->QueuedBytes());
        switch (record[0]) {
            case 'D':
            case 'R': {
                std::string bytes(rest);
                if (record[0] == 'R') {
                    bytes.clear();
                    for (int i = 0; i < (static_cast<unsigned char>(rest[0]) + 1) * 64; ++i)
                        bytes.append(rest.substr(1));
                }
                checker_.ServerSent(bytes);
                socket_->DeliverData(bytes);
                return checker_.ArrivalHandled();
            }
            case 'C': checker_.ServerClosed(); return socket_->DeliverClose();
            case 'E': checker_.ServerClosed(); return socket_->DeliverError(10054, "Connection reset by peer");
            case 'P':
                socket_->DeliverProgress(10, 0);
                if (smtp_) socket_->DeliverSendComplete();
                return;
            default:
                checker_.Handshaken(record[0] == 'T');
                return socket_->DeliverTlsHandshake(record[0] == 'T', "certificate verify failed");
        }
    }

    // Host
    void Yield() override {
        if (pending_.empty()) return;
        const std::string record = std::move(pending_.front());
        pending_.pop_front();
        Play(record);
    }
    std::optional<std::string> ComputerName(std::size_t) override { return std::string("fuzzhost"); }
    LocalDateTime Now() override { return {2026, 12, 23, 9, 0, 0}; }
    std::uint32_t Seed() override { return 7; }
    std::unique_ptr<Timer> CreateTimer() override { return clocks_.CreateTimer(); }

    // Events
    void DataReturn(const std::string&) override { Event(); }
    void PercentageSent(std::int32_t) override { Event(); }
    void Status(std::int32_t, const std::string&) override { Event(); }
    void LastError(std::int32_t, const std::string&) override { Event(); }
    void SendComplete(bool delivered) override {
        checker_.Outcome(delivered);
        Event();
    }
    void SocketState(std::int16_t) override { Event(); }
    void ControlState(std::int16_t state) override {
        idle_ = state == ControlIdle;
        Event();
    }
    void Outcome(std::int32_t, std::int32_t, const std::string&) override {
        checker_.RequestEnded();
        Event();
    }

private:
    void Event() {
        checker_.Event();
        if (++events_ == destroyAt_) Destroy();
    }

    void Destroy() {
        if (!smtp_) return;
        socket_ = nullptr;
        checker_.Destroyed();
        smtp_.reset();
    }

    void ToggleDelivery() {
        delivery_ = !delivery_;
        smtp_->AllowPartialDelivery(delivery_);
        smtp_->DsnNotify(delivery_ ? "success,delay" : "");
        smtp_->DsnReturn(delivery_ ? "hdrs" : "");
        smtp_->DsnEnvelopeId(delivery_ ? "fuzz+1=x y" : "");
        smtp_->RequireTls(delivery_ && (more_ & 3));
    }

    void AddParts() {
        smtp_->AttachData("memo.txt", "line one\r\n.\r\nline three");
        auto chunks = std::make_shared<int>(0);
        smtp_->AttachReader("stream.bin", [chunks](std::span<unsigned char> room) -> std::int64_t {
            const int chunk = (*chunks)++;
            if (chunk % 2 == 0 && chunk < 6) return kReaderPending;
            if (chunk >= 6) return 0;
            const std::size_t size = std::min<std::size_t>(room.size(), 700);
            std::fill_n(room.begin(), size, static_cast<unsigned char>('a' + chunk));
            return static_cast<std::int64_t>(size);
        });
        smtp_->AddInlineData("logo.png", std::string(300, '\x89'), "<logo.png>");
        smtp_->AddCalendar(
            "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1@x\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n");
    }

    void ToggleSigning() {
        static constexpr const char* kKey =
            "-----BEGIN PRIVATE KEY-----\n"
            "MC4CAQAwBQYDK2VwBCIEII7pbgFipMawPz05S6X43dX0mGLWUTcrgAMj6IG+/An8\n"
            "-----END PRIVATE KEY-----\n";
        signing_ = !signing_;
        smtp_->DkimAlgorithm("ed25519-sha256");
        smtp_->DkimDomain(signing_ ? "example.org" : "");
        smtp_->DkimSelector(signing_ ? "fuzz" : "");
        smtp_->DkimKey(signing_ ? kKey : "");
    }

    void Send() {
        ++sends_;
        checker_.RequestMade();
        if (settings_ & 4) {
            smtp_->AttachFiles(TextArray::FromIndex1({AttachmentPath()}));
            if (smtp_) smtp_->SendMessageWithFiles();
        } else {
            smtp_->SendMessage();
        }
        if (!smtp_ || socket_->State() != sckConnecting) return;
        socket_->DeliverConnected();
    }

    // A file of 2,000 bytes of every value, written once per process and removed at exit.
    static std::string AttachmentPath() {
        struct TempFile {
            TempFile()
                : path(std::filesystem::temp_directory_path() / ("dialogue-fuzzer-" + std::to_string(::getpid()))) {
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

    std::uint8_t settings_, more_;
    ProtocolChecker checker_;
    ScriptedHost clocks_;  // the timers, before the control that owns them goes
    CheckedSocket* socket_ = nullptr;
    std::unique_ptr<Smtp> smtp_;
    std::deque<std::string> pending_;
    int sends_ = 0;
    bool idle_ = false;      // the last ControlState was ControlIdle: a kept connection waits
    bool delivery_ = false;  // the A record's settings are on
    bool signing_ = false;   // the G record's DKIM signing is on
    std::uint64_t events_ = 0, destroyAt_ = 0;
};

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool extended = data[0] & 128;
    if (extended && size < 2) return 0;
    const std::size_t start = extended ? 2 : 1;
    const std::string_view input(reinterpret_cast<const char*>(data) + start, size - start);
    tolvane::fuzz::Session session(data[0] & 127, extended ? data[1] : 0);
    for (std::size_t at = 0; at <= input.size();) {
        const auto end = std::min(input.find('\0', at), input.size());
        session.Play(input.substr(at, end - at));
        at = end + 1;
    }
    return 0;
}
