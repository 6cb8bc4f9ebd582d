#pragma once
// One request, start to end, on a private Asio loop: the common case in a few lines.
//
//   const tolvane::SendResult result = tolvane::SendAndWait([](tolvane::Smtp& smtp) {
//       smtp.ServerName("mail.example.org");
//       smtp.ServerPort(25);
//       smtp.MessageFrom("a@example.org");
//       smtp.MessageTo("b@example.org");
//       smtp.MessageText("Hello");
//       smtp.SendMessage();
//   });
//
// `start` receives a control made on its own io_context and host, sets it and makes one
// send request; SendAndWait then runs that loop on the calling thread until the request's
// Outcome event, and returns it; with retries (SendOptions) `start` is called again for each.
// It blocks the calling thread: in an application with an event loop of its own, make the
// control on that loop instead (see AsioHost).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tolvane/smtp/Constants.h>
#include <tolvane/smtp/Export.h>
#include <tolvane/smtp/Smtp.h>

namespace tolvane {

// The texts of a result hold no final CR LF (a reply of several lines keeps the line breaks
// between its lines).
struct RefusedRecipient {
    std::string address;  // as RCPT TO carried it
    std::string reply;    // the server's refusal
};

struct SendResult {
    std::int32_t outcome = OutcomeFailed;   // OutcomeConstants
    std::int32_t number = 0;                // the server's reply code, or the LastError number
    std::string text;                       // the server's reply ("250 2.0.0 Ok"), or the LastError text
    std::string firstError;                 // the first LastError as "error N: text", if any
    bool timedOut = false;                  // the timeout cancelled the request
    std::vector<RefusedRecipient> refused;  // with AllowPartialDelivery: the recipients passed over
    int attempts = 1;                       // how often the request was made (retries: SendOptions)
    bool Accepted() const { return outcome == OutcomeAccepted; }
    bool AcceptedPartly() const { return outcome == OutcomeAcceptedPartly; }
};

struct SendOptions {
    // The request is cancelled when it has not ended after this long, its retries and their
    // waits included (0: no limit).
    std::chrono::milliseconds timeout{0};
    // Once the result is known, how long the server may take to close before the control
    // closes the connection itself.
    std::chrono::milliseconds grace{3000};
    // Sees every event as well (called on the calling thread); may be null.
    SmtpEvents* events = nullptr;
    // A request that failed transiently is made again, up to this many times: a connection
    // that failed (refused, timed out, reset, unreachable, a name lookup to try again) or
    // closed before the outcome (LastError 105), or a refusal from 400 to 499. Never a
    // message the server accepted, a refusal from 500 up, a validation error or a cancel.
    int retries = 0;
    // The wait before the first retry; each further wait is twice the one before, at most
    // retryWaitLimit (or retryWait, when larger), with up to a tenth more at random. A retry
    // whose wait would end after the timeout is not made.
    std::chrono::milliseconds retryWait{5000};
    std::chrono::milliseconds retryWaitLimit{300000};
    // Told before each retry's wait: the attempt to come (2, 3, ...), the wait, and the
    // result of the attempt that failed. May be empty.
    std::function<void(int attempt, std::chrono::milliseconds wait, const SendResult& failed)> retrying;
    // A series' length, when known: `start` is called for the indexes below it only (0: until
    // a call makes no request).
    std::size_t count = 0;
    // The least time from the start of one request of a series to the start of the next,
    // retries included (0: none). The loop runs meanwhile, so a kept connection's idle time
    // and the server's events are handled. The wait comes before `start` is called, so a
    // series without `count` ends with one.
    std::chrono::milliseconds spacing{0};
    // With `count`, no retries and no spacing: each request of the series is made while the
    // one before it is under way (the second at once, each further one at the Outcome of the
    // one two before it), so that over a kept connection to a server offering PIPELINING its
    // MAIL FROM, RCPT TOs and DATA go with the previous message's end of data. `start` must
    // then make a request (SendMessage, without files, KeepConnection set: else a request made
    // while another is under way is refused with 40020) for every index below `count`.
    bool ahead = false;
};

// When `start` makes no send request, the result is failed with number 0 and the text
// "no send request was made". Nothing is thrown.
TOLVANE_SMTP_API SendResult SendAndWait(const std::function<void(Smtp&)>& start, const SendOptions& options = {});

// Several requests over one control, one after another, each waited for as SendAndWait
// waits for one (the timeout and the retries apply to each). `start` receives the control
// and the request's index (0, 1, ...) and makes that request; a call that makes none ends
// the series. A retry calls it again with the same index. `each` receives every request's
// result, once its retries are over. With KeepConnection set the requests
// share one connection, closed with CloseConnection after the last (bounded by the grace
// period).
TOLVANE_SMTP_API void SendEachAndWait(const std::function<void(Smtp&, std::size_t)>& start,
                                      const std::function<void(std::size_t, const SendResult&)>& each,
                                      const SendOptions& options = {});

}  // namespace tolvane
