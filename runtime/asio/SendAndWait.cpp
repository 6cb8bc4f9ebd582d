#include <tolvane/smtp/SendAndWait.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <memory>

#include <tolvane/smtp/AsioSocket.h>
#include "runtime/RequestWatch.h"

namespace tolvane {
namespace {

// Ends what the control is doing (a request, or a connection's close) once `after` has passed.
void CancelAfter(asio::steady_timer& timer, std::chrono::milliseconds after, Smtp& smtp) {
    timer.expires_after(after);
    timer.async_wait([&smtp](const std::error_code& error) {
        if (!error) smtp.CancelSend();
    });
}

// Runs the loop until the request being watched ends; the timeout decides only while its
// result is unknown, and after it is known a server that never closes is left after the
// grace period.
SendResult Wait(asio::io_context& io, Smtp& smtp, RequestWatch& watch, const SendOptions& options) {
    SendResult result;
    asio::steady_timer timeout(io), grace(io);
    if (options.timeout.count() > 0) {
        timeout.expires_after(options.timeout);
        timeout.async_wait([&](const std::error_code& error) {
            if (error) return;
            result.timedOut = !watch.Known();
            smtp.CancelSend();
        });
    }
    bool graceStarted = false;
    while (!watch.ended) {
        if (watch.Known() && !graceStarted) {
            graceStarted = true;
            CancelAfter(grace, options.grace, smtp);
        }
        io.run_one();
    }
    result.outcome = watch.outcome;
    result.number = watch.number;
    result.text = watch.text;
    result.firstError = watch.firstError;
    for (auto& [address, reply] : watch.refused) result.refused.push_back({address, reply});
    result.timedOut = result.timedOut && watch.outcome == OutcomeCancelled;
    return result;
}

// A connection still open after the last request (a kept one): QUIT, then the close, or
// the control closes it after the grace period.
void Close(asio::io_context& io, Smtp& smtp, const SendOptions& options) {
    if (smtp.WinsockState() == sckClosed) return;
    smtp.CloseConnection();
    asio::steady_timer grace(io);
    CancelAfter(grace, options.grace, smtp);
    while (smtp.WinsockState() != sckClosed && io.run_one() > 0) {}
}

}  // namespace

void SendEachAndWait(const std::function<void(Smtp&, std::size_t)>& start,
                     const std::function<void(std::size_t, const SendResult&)>& each, const SendOptions& options) {
    std::size_t index = 0;
    bool reported = false;  // the current index's result was given (or it made no request)
    const auto fail = [&](const char* text) {
        if (!reported) each(index, SendResult{OutcomeFailed, 0, text, {}, false, {}});
    };
    try {
        asio::io_context io;
        AsioHost host(io);
        RequestWatch watch(options.events);
        Smtp smtp(watch, host, std::make_unique<AsioSocket>(host));
        for (;; ++index) {
            reported = false;
            watch.Restart();
            start(smtp, index);
            reported = !watch.any;
            if (reported) break;
            const SendResult result = Wait(io, smtp, watch, options);
            reported = true;
            each(index, result);
        }
        Close(io, smtp, options);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown failure");
    }
}

SendResult SendAndWait(const std::function<void(Smtp&)>& start, const SendOptions& options) {
    SendResult result;
    result.text = "no send request was made";
    SendEachAndWait(
        [&](Smtp& smtp, std::size_t index) {
            if (index == 0) start(smtp);
        },
        [&](std::size_t, const SendResult& one) { result = one; }, options);
    return result;
}

}  // namespace tolvane
