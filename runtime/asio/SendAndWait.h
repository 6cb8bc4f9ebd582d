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
// Outcome event, and returns it. It blocks the calling thread: in an application with an
// event loop of its own, make the control on that loop instead (see AsioHost).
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

struct RefusedRecipient {
    std::string address;  // as RCPT TO carried it
    std::string reply;    // the server's refusal
};

struct SendResult {
    std::int32_t outcome = OutcomeFailed;   // OutcomeConstants
    std::int32_t number = 0;                // the server's reply code, or the LastError number
    std::string text;                       // the server's reply, or the LastError text
    std::string firstError;                 // the first LastError as "error N: text", if any
    bool timedOut = false;                  // the timeout cancelled the request
    std::vector<RefusedRecipient> refused;  // with AllowPartialDelivery: the recipients passed over
    bool Accepted() const { return outcome == OutcomeAccepted; }
    bool AcceptedPartly() const { return outcome == OutcomeAcceptedPartly; }
};

struct SendOptions {
    // The request is cancelled when it has not ended after this long (0: no limit).
    std::chrono::milliseconds timeout{0};
    // Once the result is known, how long the server may take to close before the control
    // closes the connection itself.
    std::chrono::milliseconds grace{3000};
    // Sees every event as well (called on the calling thread); may be null.
    SmtpEvents* events = nullptr;
};

// When `start` makes no send request, the result is failed with number 0 and the text
// "no send request was made". Nothing is thrown.
TOLVANE_SMTP_API SendResult SendAndWait(const std::function<void(Smtp&)>& start, const SendOptions& options = {});

// Several requests over one control, one after another, each waited for as SendAndWait
// waits for one (the timeout applies to each). `start` receives the control and the
// request's index (0, 1, ...) and makes the next request; a call that makes none ends the
// series. `each` receives every request's result. With KeepConnection set the requests
// share one connection, closed with CloseConnection after the last (bounded by the grace
// period).
TOLVANE_SMTP_API void SendEachAndWait(const std::function<void(Smtp&, std::size_t)>& start,
                                      const std::function<void(std::size_t, const SendResult&)>& each,
                                      const SendOptions& options = {});

}  // namespace tolvane
