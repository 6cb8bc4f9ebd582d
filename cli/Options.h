#pragma once
// The command line of smtpsend.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/Secret.h"

namespace tolvane::cli {

struct Options {
    std::string server, from, returnAddress, senderName, to, cc, bcc, replyTo, subject;
    std::optional<std::int32_t> port;       // 25, or 587 with --starttls and 465 with --tls
    std::optional<std::string> text, html;  // the bytes of --text/--text-file, --html/--html-file
    std::string textType, textCharset, htmlType, htmlCharset;
    std::optional<std::int32_t> priority;
    bool receipt = false, uuencode = false, events = false, help = false, version = false;
    std::string mailerName, mailerVersion;
    std::vector<std::string> headers, attachments;
    std::optional<std::string> stdinAttachment;  // --attach-stdin NAME: standard input as that attachment
    std::vector<std::string> inlines;            // --inline PATH: Content-ID <file name>
    std::optional<std::string> calendar;         // --ics FILE: the invitation's path
    std::vector<std::string> eachTo;             // --each-to FILE: one message to each address, over one connection
    double timeoutSeconds = 60;
    int retries = 0;                       // --retry: a transient failure is tried again this often
    double retryWaitSeconds = 10;          // --retry-wait: the first wait, doubled for each further one
    std::chrono::milliseconds spacing{0};  // --rate: the least time between two messages' starts
    bool starttls = false, tls = false, insecure = false, authWithoutTls = false, standardHeaders = false, ehlo = false;
    std::string user, cafile, helo;
    std::string notify, ret, envid;  // DSN, as the control's rules take them
    bool requireTls = false;
    bool allowPartial = false;                        // the message goes to the recipients accepted
    std::optional<std::int32_t> replyTimeoutSeconds;  // every wait for the server; unset: the control's
    std::optional<Secret> password;                   // from --password-file or SMTPSEND_PASSWORD, never an argument
    std::optional<Secret> token;  // from --oauth2-token-file or SMTPSEND_OAUTH2_TOKEN, never an argument
    std::string listUnsubscribe;  // as the control's rule takes it
    std::string dkimDomain, dkimSelector, dkimKeyPath, dkimAlgorithm, dkimHeaders, dkimCanonicalization;
    std::optional<Secret> dkimKey;  // the PEM text of --dkim-key FILE, never an argument

    std::int32_t Port() const { return port.value_or(tls ? 465 : starttls ? 587 : 25); }
    // With --each-to, how long the connection is kept between two messages: long enough for
    // the --rate spacing while that stays well under the 5 minutes a server waits for the
    // next command (RFC 5321, 4.5.3.2.7); 0 for a longer spacing, a connection per message.
    std::int32_t KeepSeconds() const;
    // Without --reply-timeout, the wait for the connection and for the greeting: it ends
    // before --timeout with time left for the TLS probe after a silent greeting wait, so
    // that a server expecting TLS from the first byte is named (the control's own is 300 s).
    std::int32_t ConnectTimeout() const;
};

struct UsageError {
    std::string message;
};

// Parses argv; a file named by --text-file or --html-file is read here ("-" is standard input).
// No arguments at all is a usage error: there is nothing to send.
std::optional<Options> ParseOptions(int argc, char** argv, UsageError& error);
const char* UsageText();
// The two lines a usage error prints: what is wrong (control characters escaped, so that it
// stays one line), and where the usage is.
std::string UsageErrorText(const UsageError& error);
std::string VersionText();  // "smtpsend (Tolvane SMTP Control) 3.0"

}  // namespace tolvane::cli
