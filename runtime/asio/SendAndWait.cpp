#include <tolvane/smtp/SendAndWait.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <algorithm>
#include <memory>
#include <optional>
#include <random>

#include <tolvane/smtp/AsioSocket.h>
#include <tolvane/smtp/Catalogue.h>
#include "runtime/RequestWatch.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Ends what the control is doing (a request, or a connection's close) once `after` has passed.
void CancelAfter(asio::steady_timer& timer, milliseconds after, Smtp& smtp) {
    timer.expires_after(after);
    timer.async_wait([&smtp](const std::error_code& error) {
        if (!error) smtp.CancelSend();
    });
}

// A reply comes with its CR LF, which a host printing the text does not want.
std::string WithoutFinalLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

SendResult ResultOf(const RequestWatch& watch) {
    SendResult result;
    result.outcome = watch.outcome;
    result.number = watch.number;
    result.text = WithoutFinalLineEnd(watch.text);
    result.firstError = WithoutFinalLineEnd(watch.firstError);
    for (auto& [address, reply] : watch.refused) result.refused.push_back({address, WithoutFinalLineEnd(reply)});
    return result;
}

// Runs the loop until the request being watched ends; the deadline decides only while its
// result is unknown, and after it is known a server that never closes is left after the
// grace period.
SendResult Wait(asio::io_context& io, Smtp& smtp, RequestWatch& watch, const SendOptions& options,
                std::optional<Clock::time_point> deadline) {
    SendResult result;
    asio::steady_timer timeout(io), grace(io);
    if (deadline) {
        timeout.expires_at(*deadline);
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
    const bool timedOut = result.timedOut;
    result = ResultOf(watch);
    result.timedOut = timedOut && watch.outcome == OutcomeCancelled;
    return result;
}

// A series made ahead (SendOptions::ahead): request 1 right after request 0, request k + 2 at
// request k's Outcome, where request k's result is given. The timeout runs for the request on
// the connection, from the end of the one before it.
void SendAhead(asio::io_context& io, Smtp& smtp, RequestWatch& watch,
               const std::function<void(Smtp&, std::size_t)>& start,
               const std::function<void(std::size_t, const SendResult&)>& each, const SendOptions& options,
               std::size_t& index) {
    std::size_t made = 0;
    const auto make = [&] {
        if (made < options.count) start(smtp, made++);
    };
    asio::steady_timer timeout(io);
    bool cancelled = false;  // by the timeout
    const auto arm = [&] {
        if (options.timeout.count() <= 0) return;
        timeout.expires_after(options.timeout);
        timeout.async_wait([&](const std::error_code& error) {
            if (error) return;
            cancelled = true;
            smtp.CancelSend();
        });
    };
    watch.OnEnded([&] {
        SendResult result = ResultOf(watch);
        result.timedOut = std::exchange(cancelled, false) && watch.outcome == OutcomeCancelled;
        watch.Restart();
        each(index++, result);
        arm();
        make();
    });
    watch.Restart();
    arm();
    make();
    make();
    while (index < made && io.run_one() > 0) {}
    watch.OnEnded(nullptr);
}

// Runs the loop until `until`: the control's timers and the server's events go on meanwhile.
void RunUntil(asio::io_context& io, Clock::time_point until) {
    asio::steady_timer timer(io, until);
    bool over = false;
    timer.async_wait([&over](const std::error_code&) { over = true; });
    while (!over && io.run_one() > 0) {}
}

// A failure that another attempt may not meet: the connection failed, or closed before the
// outcome, or the server refused for now (4xx).
bool Transient(const SendResult& result) {
    if (result.outcome == OutcomeRefused) return result.number >= 400 && result.number <= 499;
    if (result.outcome != OutcomeFailed) return false;
    switch (result.number) {
        case sckConnectionRefused:
        case sckTimedout:
        case sckConnectionReset:
        case sckNetReset:
        case sckConnectAborted:
        case sckNetworkUnreachable:
        case sckHostNotFoundTryAgain:
        case catalogue::kConnectionClosedNumber: return true;
        default: return false;
    }
}

// The wait before retry `retry` (1, 2, ...): retryWait doubled each time, capped, plus up to
// a tenth at random so that many senders turned away at once do not come back at once.
milliseconds RetryWait(const SendOptions& options, int retry, std::minstd_rand& random) {
    const milliseconds limit = std::max(options.retryWaitLimit, options.retryWait);
    milliseconds wait = options.retryWait;
    for (int i = 1; i < retry && wait < limit; ++i) wait *= 2;
    wait = std::min(wait, limit);
    std::uniform_int_distribution<milliseconds::rep> jitter(0, wait.count() / 10);
    return wait + milliseconds(jitter(random));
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
        std::minstd_rand random(std::random_device{}());
        if (options.ahead && options.count > 1 && options.retries == 0 && options.spacing.count() == 0) {
            SendAhead(io, smtp, watch, start, each, options, index);
            reported = true;
            return Close(io, smtp, options);
        }
        std::optional<Clock::time_point> lastStart;
        // Makes the request at `index`, once the spacing since the last start has passed;
        // false when `start` made none.
        const auto request = [&] {
            if (lastStart && options.spacing.count() > 0) RunUntil(io, *lastStart + options.spacing);
            watch.Restart();
            start(smtp, index);
            lastStart = Clock::now();
            return watch.any;
        };
        for (; options.count == 0 || index < options.count; ++index) {
            reported = false;
            if (!request()) {
                reported = true;
                break;
            }
            std::optional<Clock::time_point> deadline;
            if (options.timeout.count() > 0) deadline = Clock::now() + options.timeout;
            SendResult result = Wait(io, smtp, watch, options, deadline);
            for (int attempt = 2; attempt - 1 <= options.retries && Transient(result); ++attempt) {
                const auto now = Clock::now();
                const auto at = std::max(now + RetryWait(options, attempt - 1, random), *lastStart + options.spacing);
                if (deadline && at >= *deadline) break;
                if (options.retrying) options.retrying(attempt, std::chrono::ceil<milliseconds>(at - now), result);
                RunUntil(io, at);
                if (!request()) break;
                result = Wait(io, smtp, watch, options, deadline);
                result.attempts = attempt;
            }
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
