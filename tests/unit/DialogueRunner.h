#pragma once
// One control with a server the test plays, under either runtime: the scripted socket, or
// a real AsioSocket talking to a listener on 127.0.0.1. Both write the control's events
// and its socket calls into one log in the same form, so one expected transcript serves
// both. The Asio server writes each chunk of a trigger as one segment and waits until the
// control has read it, so chunks arrive one per read as under the scripted socket. Every
// wait is bounded.
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <tolvane/smtp/AsioHost.h>
#include <tolvane/smtp/AsioSocket.h>
#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/Smtp.h>
#include "runtime/EventLog.h"
#include "runtime/scripted/ScriptedHost.h"
#include "runtime/scripted/ScriptedSocket.h"

namespace tolvane {

class DialogueRunner {
public:
    virtual ~DialogueRunner() = default;
    Smtp& Control() { return *smtp_; }
    ScriptedHost& Fixed() { return fixed_; }
    // SendMessage with the current settings, then the connection up; the log starts empty.
    virtual void Start() = 0;
    // Each chunk arrives on its own.
    virtual void Arrive(const std::vector<std::string>& chunks) = 0;
    virtual void ServerCloses() = 0;

    std::vector<std::string> log;

protected:
    void Write(const std::string& line) { log.push_back(line); }
    EventLog events_{[this](const std::string& line) { Write(line); }};
    ScriptedHost fixed_;  // computer name, clock and seed for both runtimes
    std::unique_ptr<Smtp> smtp_;
};

class ScriptedRunner : public DialogueRunner {
public:
    ScriptedRunner() {
        auto owned = std::make_unique<ScriptedSocket>(&log);
        socket_ = owned.get();
        smtp_ = std::make_unique<Smtp>(events_, fixed_, std::move(owned));
    }
    void Start() override {
        smtp_->SendMessage();
        socket_->DeliverConnected();
        log.clear();
    }
    void Arrive(const std::vector<std::string>& chunks) override {
        for (const auto& chunk : chunks) socket_->DeliverData(chunk);
    }
    void ServerCloses() override { socket_->DeliverClose(); }

private:
    ScriptedSocket* socket_ = nullptr;
};

class AsioRunner : public DialogueRunner {
public:
    AsioRunner() {
        auto owned = std::make_unique<Recording>(*this);
        recording_ = owned.get();
        smtp_ = std::make_unique<Smtp>(events_, host_, std::move(owned));
        smtp_->ServerPort(acceptor_.local_endpoint().port());
    }
    ~AsioRunner() override {
        smtp_.reset();
        std::error_code ignored;
        server_.close(ignored);
    }

    void Start() override {
        bool accepted = false;
        acceptor_.async_accept(server_, [&](const std::error_code& error) { accepted = !error; });
        smtp_->SendMessage();
        RunUntil([&] { return accepted && recording_->State() == sckConnected; });
        DrainClient();
        log.clear();
    }
    void Arrive(const std::vector<std::string>& chunks) override {
        for (const auto& chunk : chunks) {
            const auto before = recording_->arrivals;
            std::error_code ignored;
            asio::write(server_, asio::buffer(chunk), ignored);
            RunUntil([&] { return recording_->arrivals > before || recording_->State() != sckConnected; });
        }
        io_.run_for(std::chrono::milliseconds(2));  // whatever the replies set going
    }
    void ServerCloses() override {
        std::error_code ignored;
        server_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        RunUntil([&] { return recording_->closed; });
    }

private:
    // The AsioSocket, recording the control's calls as the scripted socket does. Progress
    // and send-complete events are the socket's own pace, not the dialogue's: they are
    // not passed on, so the transcript holds only what replies cause.
    struct Recording : Socket, SocketEvents {
        explicit Recording(AsioRunner& r) : runner(r), inner(r.asioHost_) {}
        void SetEvents(SocketEvents* e) override {
            events = e;
            inner.SetEvents(this);
        }
        void RemoteHost(const std::string& host) override { inner.RemoteHost(host); }
        void RemotePort(std::int32_t port) override { inner.RemotePort(port); }
        void Connect() override { inner.Connect(); }
        void SendData(std::string_view text) override {
            inner.SendData(text);
            runner.Write("Send " + QuoteText(text));
        }
        void GetData(std::string& text) override { inner.GetData(text); }
        void Close() override {
            inner.Close();
            runner.Write("Close");
        }
        std::int16_t State() const override { return inner.State(); }
        std::string LocalAddress() const override { return inner.LocalAddress(); }
        void StartTls(const TlsOptions& options) override { inner.StartTls(options); }

        void OnConnected() override { events->OnConnected(); }
        void OnDataArrival(std::int32_t bytes) override {
            ++arrivals;
            events->OnDataArrival(bytes);
        }
        void OnClose() override {
            closed = true;
            events->OnClose();
        }
        void OnError(std::int16_t number, const std::string& description) override {
            events->OnError(number, description);
        }
        void OnSendProgress(std::int32_t, std::int32_t) override {}
        void OnSendComplete() override {}
        void OnWritten(std::uint64_t written, std::uint64_t received) override { events->OnWritten(written, received); }
        void OnTlsHandshake(bool established, const std::string& problem, const std::string& opening) override {
            events->OnTlsHandshake(established, problem, opening);
        }

        AsioRunner& runner;
        AsioSocket inner;
        SocketEvents* events = nullptr;
        int arrivals = 0;
        bool closed = false;
    };

    // The fixed name, clock and seed, with the Asio loop's yield.
    struct Host : tolvane::Host {
        Host(AsioHost& a, ScriptedHost& f) : asio(a), fixed(f) {}
        void Yield() override { asio.Yield(); }
        std::optional<std::string> ComputerName(std::size_t size) override { return fixed.ComputerName(size); }
        LocalDateTime Now() override { return fixed.Now(); }
        std::uint32_t Seed() override { return fixed.Seed(); }
        std::unique_ptr<Timer> CreateTimer() override { return asio.CreateTimer(); }
        AsioHost& asio;
        ScriptedHost& fixed;
    };

    template <class Done>
    void RunUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) io_.run_one_for(std::chrono::milliseconds(5));
        DrainClient();
    }

    // The server reads what the control sent, so that its close is a clean end of stream.
    void DrainClient() {
        std::error_code error;
        while (server_.is_open() && server_.available(error) > 0 && !error) {
            std::vector<char> sink(server_.available(error));
            server_.read_some(asio::buffer(sink), error);
        }
    }

    asio::io_context io_;
    AsioHost asioHost_{io_};
    Host host_{asioHost_, fixed_};
    asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    asio::ip::tcp::socket server_{io_};
    Recording* recording_ = nullptr;
};

}  // namespace tolvane
