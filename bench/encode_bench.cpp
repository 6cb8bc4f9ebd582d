// Prints the throughput of the attachment encoders: the line encoding routines alone, and
// a whole attachment transfer through the control into a socket that discards the data.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tolvane/smtp/Smtp.h>
#include "codec/Base64.h"
#include "codec/uucode.h"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

struct DiscardSocket : Socket {
    void SetEvents(SocketEvents* e) override { events = e; }
    void RemoteHost(const std::string&) override {}
    void RemotePort(std::int32_t) override {}
    void Connect() override {
        state = sckConnecting;
        bytes = received = 0;
    }
    void SendData(std::string_view text) override { bytes += text.size(); }
    void GetData(std::string& text) override { text = std::move(incoming); }
    void Close() override { state = sckClosed; }
    std::int16_t State() const override { return state; }
    std::string LocalAddress() const override { return "127.0.0.1"; }
    void StartTls(const TlsOptions&) override {}
    // Everything sent has left before a reply comes.
    void Arrive(const std::string& reply) {
        events->OnWritten(bytes, received);
        received += reply.size();
        incoming = reply;
        events->OnDataArrival(static_cast<std::int32_t>(reply.size()));
    }
    SocketEvents* events = nullptr;
    std::int16_t state = sckClosed;
    std::string incoming;
    std::uint64_t bytes = 0, received = 0;
};

struct QuietHost : Host {
    void Yield() override {}
    std::optional<std::string> ComputerName(std::size_t) override { return std::string("bench"); }
    LocalDateTime Now() override { return {2026, 12, 22, 12, 0, 0}; }
    std::uint32_t Seed() override { return 1; }
};

double MegabytesPerSecond(std::size_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

void EncodersAlone(const std::vector<unsigned char>& data) {
    char line[80];
    std::size_t out = 0;
    Clock::time_point start;
    static const char* const kNames[] = {"vbmi", "avx2", "ssse3", "table"};
    for (const Base64Engine engine : Base64EnginesHere()) {
        out = 0;
        start = Clock::now();
        for (std::size_t i = 0; i + 57 <= data.size(); i += 57)
            out += static_cast<std::size_t>(EncodeBase64GroupsWith(engine, data.data() + i, 19, line) - line) +
                   (line[7] == 'A');
        std::printf("base64 line encoding (%s): %8.1f MB/s of input (%zu bytes out)\n",
                    kNames[static_cast<int>(engine)], MegabytesPerSecond(data.size(), Clock::now() - start), out);
    }
    out = 0;
    start = Clock::now();
    for (std::size_t i = 0; i + 45 <= data.size(); i += 45) {
        line[0] = 'M';
        out += static_cast<std::size_t>(EncodeUuGroups(data.data() + i, 15, line + 1) - line) + (line[7] == 'A');
    }
    std::printf("uuencode line encoding: %8.1f MB/s of input (%zu bytes out)\n",
                MegabytesPerSecond(data.size(), Clock::now() - start), out);
}

void WholeTransfer(const std::string& path, std::size_t size, bool uuencode) {
    SmtpEvents quiet;
    QuietHost host;
    auto owned = std::make_unique<DiscardSocket>();
    DiscardSocket* socket = owned.get();
    Smtp smtp(quiet, host, std::move(owned));
    smtp.MessageFrom("a@b");
    smtp.MessageTo("c@d");
    smtp.ServerName("bench");
    smtp.ServerPort(25);
    smtp.EncodeType(uuencode ? 1 : 0);
    smtp.AttachFiles(TextArray::FromIndex1({path}));
    smtp.SendMessageWithFiles();
    socket->state = sckConnected;
    socket->events->OnConnected();
    for (const char* reply : {"220 x\r\n", "250 x\r\n", "250 x\r\n", "250 x\r\n"}) socket->Arrive(reply);
    const auto start = Clock::now();
    socket->Arrive("354 go\r\n");
    if (socket->bytes < size) {
        std::printf("%-8s transfer through the control: the message did not go (%llu bytes queued)\n",
                    uuencode ? "uuencode" : "base64", static_cast<unsigned long long>(socket->bytes));
        return;
    }
    std::printf("%-8s transfer through the control: %8.1f MB/s of file (%llu bytes queued)\n",
                uuencode ? "uuencode" : "base64", MegabytesPerSecond(size, Clock::now() - start),
                static_cast<unsigned long long>(socket->bytes));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t size = (argc > 1 ? std::stoul(argv[1]) : 64) * 1024 * 1024;
    std::vector<unsigned char> data(size);
    std::mt19937 random(42);
    for (auto& byte : data) byte = static_cast<unsigned char>(random());
    EncodersAlone(data);

    const std::string path = (std::filesystem::temp_directory_path() / "encode_bench.dat").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    WholeTransfer(path, size, false);
    WholeTransfer(path, size, true);
    std::filesystem::remove(path);
    return 0;
}
