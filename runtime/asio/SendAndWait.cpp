#include <tolvane/smtp/SendAndWait.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <memory>

#include <tolvane/smtp/AsioSocket.h>
#include "runtime/RequestWatch.h"

namespace tolvane {

SendResult SendAndWait(const std::function<void(Smtp&)>& start, const SendOptions& options) {
    SendResult result;
    try {
        asio::io_context io;
        AsioHost host(io);
        RequestWatch watch(options.events);
        Smtp smtp(watch, host, std::make_unique<AsioSocket>(host));
        watch.any = false;  // the creation event is not a request
        start(smtp);
        if (!watch.any) {
            result.text = "no send request was made";
            return result;
        }

        // The timeout decides only while the result is unknown; after it is known, a server
        // that never closes is left after the grace period.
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
                grace.expires_after(options.grace);
                grace.async_wait([&](const std::error_code& error) {
                    if (!error) smtp.CancelSend();
                });
            }
            io.run_one();
        }
        result.outcome = watch.outcome;
        result.number = watch.number;
        result.text = watch.text;
        result.firstError = watch.firstError;
        result.timedOut = result.timedOut && watch.outcome == OutcomeCancelled;
    } catch (const std::exception& e) {
        result = SendResult{OutcomeFailed, 0, e.what(), {}, false};
    } catch (...) {
        result = SendResult{OutcomeFailed, 0, "unknown failure", {}, false};
    }
    return result;
}

}  // namespace tolvane
