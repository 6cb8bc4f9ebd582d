#include "cli/Options.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "attach/PartRules.h"
#include "cli/PersonView.h"
#include "control/Catalogue.h"
#include "control/SettingRules.h"
#include "dkim/SigningSettings.h"
#include "message/Addresses.h"
#include "message/Calendar.h"
#include "modules/FileName.h"
#include "modules/HostName.h"
#include "modules/Secret.h"
#include "modules/ServerList.h"
#include "modules/Text.h"

namespace tolvane::cli {
namespace {

bool ReadAll(const std::string& path, std::string& out) {
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), {});
        return !std::cin.bad();
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    out.assign(std::istreambuf_iterator<char>(file), {});
    return !file.bad();
}

template <class Number>
bool ParseNumber(const std::string& text, Number& out) {
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// Seconds are at most a year: "inf", "nan" and larger values would not convert to a timer's
// duration.
constexpr double kYear = 365.0 * 24 * 60 * 60;

// "N/second", "N/minute" or "N/hour", N from 1: the starts spread evenly over the unit.
bool ParseRate(const std::string& text, std::chrono::milliseconds& spacing) {
    using namespace std::chrono;
    const std::map<std::string, milliseconds> units{{"second", 1s}, {"minute", 1min}, {"hour", 1h}};
    const auto slash = text.find('/');
    const auto unit = units.find(text.substr(slash == std::string::npos ? text.size() : slash + 1));
    std::int32_t count = 0;
    if (slash == std::string::npos || unit == units.end() || !ParseNumber(text.substr(0, slash), count) || count < 1)
        return false;
    spacing = unit->second / count;
    return true;
}

// The first line of the file, without its line end (the whole file with `wholeFile`: a
// key): other users can read a process's arguments, never its files.
bool ReadSecret(const std::string& path, std::optional<Secret>& secret, UsageError& error, bool wholeFile = false) {
    constexpr std::size_t kMostBytes = 64 * 1024;
    const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error.message = "cannot read " + path;
        return false;
    }
    // One buffer, never grown: no copy of the secret is left behind in freed memory.
    std::string bytes(kMostBytes + 1, '\0');
    std::size_t size = 0;
    ssize_t got = 0;
    while (size < bytes.size() && (got = read(fd, bytes.data() + size, bytes.size() - size)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        size += static_cast<std::size_t>(got);
    }
    if (fd != STDIN_FILENO) close(fd);
    bytes.resize(std::min({size, wholeFile ? size : bytes.find_first_of("\r\n"), kMostBytes + 1}));
    if (got < 0 || bytes.size() > kMostBytes) {
        Wipe(bytes);
        error.message = got < 0     ? "cannot read " + path
                        : wholeFile ? path + " is over 65536 bytes"
                                    : "the first line of " + path + " is over 65536 bytes";
        return false;
    }
    secret.emplace().Replace(std::move(bytes));
    return true;
}

// A secret from the environment, which is then overwritten in place: the process's
// environment stays readable (/proc/PID/environ) as long as it runs.
void TakeSecret(const char* name, std::optional<Secret>& secret) {
    char* text = std::getenv(name);
    if (text == nullptr) return;
    secret.emplace().Replace(std::string(text));
    explicit_bzero(text, std::strlen(text));
}

// One address a line; blank lines are skipped.
bool ReadAddresses(const std::string& path, std::vector<std::string>& addresses, UsageError& error) {
    std::string bytes;
    if (!ReadAll(path, bytes)) return error.message = "cannot read " + path, false;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        addresses.push_back(line.substr(first, line.find_last_not_of(" \t\r") + 1 - first));
    }
    if (addresses.empty()) return error.message = "no address in " + path, false;
    return true;
}

bool Readable(const std::string& path, bool folderToo) {
    std::error_code ignored;
    if (folderToo && std::filesystem::is_directory(path, ignored)) return access(path.c_str(), R_OK | X_OK) == 0;
    return std::filesystem::is_regular_file(path, ignored) && std::ifstream(path, std::ios::binary).good();
}

// What can be known wrong before connecting: a usage error rather than a failed send.
bool CheckOptions(const Options& o, UsageError& error) {
    const auto fail = [&](std::string message) {
        error.message = std::move(message);
        return false;
    };
    if (o.starttls && o.tls) return fail("--starttls and --tls exclude each other");
    if (!o.to.empty() && !o.eachTo.empty()) return fail("--to and --each-to exclude each other");
    if (!o.user.empty() && !o.password && !o.token)
        return fail(
            "--user needs a password (--password-file FILE or SMTPSEND_PASSWORD) "
            "or an OAuth 2.0 token (--oauth2-token-file FILE or SMTPSEND_OAUTH2_TOKEN)");
    if (o.password && o.user.empty())
        return fail("a password was given (--password-file or SMTPSEND_PASSWORD) but no --user");
    if (o.token && o.user.empty())
        return fail("a token was given (--oauth2-token-file or SMTPSEND_OAUTH2_TOKEN) but no --user");
    if (o.password && (o.password->empty() || o.password->Text().find('\0') != std::string::npos))
        return fail("the password is empty or holds a NUL byte");
    if (o.token && (o.token->empty() || o.token->Text().find('\0') != std::string::npos))
        return fail("the token is empty or holds a NUL byte");
    if (!o.cafile.empty() && !Readable(o.cafile, true)) return fail("cannot read the CA file " + o.cafile);
    for (const auto& path : o.attachments)
        if (!Readable(path, false)) return fail("cannot read the attachment " + path);
    for (const auto& path : o.inlines) {
        if (!Readable(path, false)) return fail("cannot read the inline part " + path);
        if (!ContentId(FileNameFromPath(path)))
            return fail("bad value for --inline: " + path +
                        " (its file name is its Content-ID: letters, digits and !#$%&'*+-/=?^_`{|}~, "
                        "with single dots between them)");
    }
    if (o.calendar) {
        std::string text;
        if (!Readable(*o.calendar, false) || !ReadAll(*o.calendar, text))
            return fail("cannot read the calendar " + *o.calendar);
        if (!CalendarMethod(text)) return fail("bad value for --ics: " + *o.calendar + " has no METHOD");
    }
    if (o.stdinAttachment) {
        AttachmentSource named;
        named.bytes = std::make_shared<const std::string>();
        named.name = *o.stdinAttachment;
        if (RefusalOf(named)) return fail("bad value for --attach-stdin: " + *o.stdinAttachment);
        if (o.retries > 0 || !o.eachTo.empty())
            return fail("--attach-stdin reads standard input once: it excludes --retry and --each-to");
        if (o.dkimKey)
            return fail(
                "--attach-stdin reads standard input once: a DKIM signature needs the message before it "
                "goes (attach a file instead)");
    }
    if (!IsBlank(o.server) && !ParseServerList(o.server))
        return fail("bad value for --server: " + o.server +
                    " (HOST[:PORT],HOST[:PORT],...; an IPv6 address with a port in brackets, [::1]:2525)");
    if (const auto entry = InvalidEntry(o.replyTo, AddressUse::Listed))
        return fail("bad value for --reply-to: " + *entry + " (ADDR or NAME <ADDR>, separated by ';')");
    if (o.spacing.count() > 0 && o.eachTo.empty()) return fail("--rate needs --each-to");
    if (const bool any = !o.dkimDomain.empty() || !o.dkimSelector.empty() || o.dkimKey; any) {
        if (o.dkimDomain.empty() || o.dkimSelector.empty() || !o.dkimKey)
            return fail("DKIM signing needs --dkim-domain, --dkim-selector and --dkim-key together");
        if (!IsSigningDomain(o.dkimDomain))
            return fail("bad value for --dkim-domain: " + o.dkimDomain + " (a DNS name, example.org)");
        if (!IsSelector(o.dkimSelector, o.dkimDomain))
            return fail("bad value for --dkim-selector: " + o.dkimSelector + " (a DNS name, mail2027)");
        const auto key =
            SigningKey::Load(o.dkimKey->Text(), o.dkimAlgorithm == "ed25519-sha256" ? DkimAlgorithm::Ed25519Sha256
                                                                                    : DkimAlgorithm::RsaSha256);
        if (const auto* problem = std::get_if<KeyProblem>(&key))
            return fail("bad value for --dkim-key: " + o.dkimKeyPath + " (" + std::string(KeyProblemText(*problem)) +
                        ")");
    }
    if (!o.helo.empty() && !IsValidHostName(o.helo) && !IsAddressLiteral(o.helo))
        return fail("bad value for --helo: " + o.helo + " (a host name or an address literal such as [192.0.2.1])");
    return true;
}

}  // namespace

const char* UsageText() {
    return "usage: smtpsend --server HOST [--port N] --from ADDR --to LIST [options]\n"
           "  --server HOST --port N (default 25; 1 to 65535)\n"
           "                                           HOST may be a list HOST[:PORT],HOST[:PORT],... tried in turn\n"
           "  --from ADDR --return-address ADDR --sender-name NAME\n"
           "  --to LIST --cc LIST --bcc LIST           (lists separated by ';', each entry ADDR or\n"
           "                                           NAME <ADDR>, \"Doe, Jane\" <j@example.org>)\n"
           "  --reply-to LIST                          the Reply-To header\n"
           "  --each-to FILE                           one message to each address in FILE (one a line),\n"
           "                                           all over one connection; one outcome line each\n"
           "  --rate N/minute                          with --each-to: at most N messages started a minute\n"
           "                                           (or N/second, N/hour), spread evenly\n"
           "  --subject TEXT\n"
           "  --text TEXT | --text-file FILE           (FILE '-' reads standard input)\n"
           "  --html TEXT | --html-file FILE\n"
           "  --text-type T --text-charset C --html-type T --html-charset C\n"
           "  --priority N --receipt --uuencode        priority 1 (highest) to 4 (lowest), 0 none\n"
           "  --mailer-name N --mailer-version V\n"
           "  --header LINE                            (repeatable)\n"
           "  --attach PATH                            (repeatable)\n"
           "  --attach-stdin NAME                      standard input as the attachment NAME\n"
           "  --inline PATH                            an inline part the HTML shows as cid:FILE-NAME (repeatable)\n"
           "  --ics FILE                               a calendar invitation (text/calendar; method=its METHOD)\n"
           "  --timeout SECONDS                        (default 60, at most a year; retries included)\n"
           "  --retry N --retry-wait SECONDS           try a transient failure (a failed connection, a 4xx reply)\n"
           "                                           again up to N times (default 0, at most 1000), waiting\n"
           "                                           SECONDS first (default 10), twice as long before each\n"
           "                                           further try\n"
           "  --starttls | --tls                       STARTTLS required (port 587) | TLS from the start (465)\n"
           "  --user NAME --password-file FILE         AUTH; or the password in SMTPSEND_PASSWORD\n"
           "  --oauth2-token-file FILE                 an OAuth 2.0 access token (XOAUTH2, OAUTHBEARER) with --user;\n"
           "                                           or the token in SMTPSEND_OAUTH2_TOKEN\n"
           "  --cafile FILE                            CA certificates to trust (default: the system's)\n"
           "  --insecure                               skip certificate checks (tests only)\n"
           "  --auth-without-tls                       allow AUTH on a connection without TLS\n"
           "  --reply-timeout SECONDS                  end the session when connecting, a reply or writing a block\n"
           "                                           takes longer (0: no limit; default 5 minutes each,\n"
           "                                           2 for the reply to DATA, 10 for the message's reply;\n"
           "                                           connecting and the greeting: --timeout less 4 s, so that a\n"
           "                                           server expecting TLS from the first byte is named in time)\n"
           "  --standard-headers                       an encoded-word-like subject sent encoded\n"
           "  --ehlo                                   EHLO without TLS or AUTH (use what the server offers)\n"
           "  --helo NAME                              the name HELO/EHLO carries (a host name or [address])\n"
           "  --allow-partial                          send to the recipients accepted when others are refused\n"
           "  --notify never|LIST                      DSN (when the server offers it): LIST of success,\n"
           "                                           failure, delay\n"
           "  --ret full|hdrs --envid ID               what a DSN returns; the ID it names (printable ASCII)\n"
           "  --requiretls                             REQUIRETLS: only over checked TLS to a server that offers it\n"
           "  --list-unsubscribe URL                   List-Unsubscribe (an https URL or mailto, or several\n"
           "                                           separated by ','); one-click for https\n"
           "  --dkim-domain D --dkim-selector S --dkim-key FILE\n"
           "                                           DKIM-sign the message (FILE: a PEM private key)\n"
           "  --dkim-algorithm A                       rsa-sha256 (default) or ed25519-sha256\n"
           "  --dkim-headers LIST                      the fields signed, separated by ':'\n"
           "  --dkim-canonicalization C                relaxed/relaxed (default), simple/simple, ...\n"
           "  --events                                 print every event, one line each\n"
           "  --help | --version\n"
           "exit status: 0 accepted, 1 not accepted, 2 usage error, 3 timed out,\n"
           "  4 accepted for some recipients only (--allow-partial)\n"
           "  (with --each-to: the worst of the messages': 3, then 1, then 4, then 0)\n";
}

std::int32_t Options::KeepSeconds() const {
    constexpr std::int32_t kKeep = 30, kMargin = 5, kServerPatience = 4 * 60;
    const auto spacing = std::chrono::ceil<std::chrono::seconds>(this->spacing).count();
    if (spacing + kMargin <= kKeep) return kKeep;
    return spacing + kMargin <= kServerPatience ? static_cast<std::int32_t>(spacing + kMargin) : 0;
}

std::int32_t Options::ConnectTimeout() const {
    constexpr double kControlsOwn = 300;
    const double seconds = std::min(kControlsOwn, std::floor(timeoutSeconds) - catalogue::kTlsProbeSeconds - 1);
    return static_cast<std::int32_t>(std::max(1.0, seconds));
}

std::string UsageErrorText(const UsageError& error) {
    return "smtpsend: " + Printable(error.message) + "\nTry 'smtpsend --help'.\n";
}

std::string VersionText() {
    return "smtpsend (" + std::string(catalogue::kProductTitle) + ") " + std::string(catalogue::kProductVersion) + "\n";
}

std::optional<Options> ParseOptions(int argc, char** argv, UsageError& error) {
    if (argc <= 1) {
        error.message = "nothing to send: give at least --server, --from and --to";
        return std::nullopt;
    }
    Options o;
    using Setter = std::function<bool(const std::string&)>;
    std::string range;  // what a number out of its range should have been, for the message
    // A number from `least` to `most`, checked here so that the control never sees one out
    // of range.
    const auto number = [&range](auto& field, auto least, auto most, const char* shown) {
        return Setter([&field, least, most, shown, &range](const std::string& v) {
            decltype(least) n{};
            if (!ParseNumber(v, n) || !(n >= least && n <= most)) return range = shown, false;
            field = n;
            return true;
        });
    };
    const auto text = [](auto& field) {
        return Setter([&field](const std::string& v) {
            field = v;
            return true;
        });
    };
    const auto append = [](std::vector<std::string>& list) {
        return Setter([&list](const std::string& v) {
            list.push_back(v);
            return true;
        });
    };
    // A value the control's own rule takes, not blank: the control would ignore the others.
    const auto ruled = [](std::optional<std::string> (*rule)(const std::string&), std::string& field) {
        return Setter([rule, &field](const std::string& v) {
            const auto taken = rule(v);
            if (!taken || taken->empty()) return false;
            field = *taken;
            return true;
        });
    };
    bool stdinTaken = false;  // by --text-file -, --html-file - or --attach-stdin
    const auto file = [&error, &stdinTaken](std::optional<std::string>& field) {
        return Setter([&field, &error, &stdinTaken](const std::string& path) {
            if (path == "-" && stdinTaken) return error.message = "standard input is read once: " + path, false;
            stdinTaken = stdinTaken || path == "-";
            std::string bytes;
            if (!ReadAll(path, bytes)) {
                error.message = "cannot read " + path;
                return false;
            }
            field = std::move(bytes);
            return true;
        });
    };
    const std::map<std::string, Setter> valued{
        {"--server", text(o.server)},
        {"--port", number(o.port, std::int32_t{1}, std::int32_t{65535}, "a port from 1 to 65535")},
        {"--from", text(o.from)},
        {"--return-address", text(o.returnAddress)},
        {"--sender-name", text(o.senderName)},
        {"--to",
         [&](const std::string& v) {
             if (!o.to.empty())
                 return error.message = "--to given twice: give the recipients in one list, separated by ';'", false;
             o.to = v;
             return true;
         }},
        {"--each-to", [&](const std::string& path) { return ReadAddresses(path, o.eachTo, error); }},
        {"--cc", text(o.cc)},
        {"--bcc", text(o.bcc)},
        {"--reply-to", text(o.replyTo)},
        {"--subject", text(o.subject)},
        {"--text", text(o.text)},
        {"--text-file", file(o.text)},
        {"--html", text(o.html)},
        {"--html-file", file(o.html)},
        {"--text-type", text(o.textType)},
        {"--text-charset", text(o.textCharset)},
        {"--html-type", text(o.htmlType)},
        {"--html-charset", text(o.htmlCharset)},
        {"--priority", number(o.priority, std::int32_t{0}, std::int32_t{4}, "0 for none, 1 highest to 4 lowest")},
        {"--mailer-name", text(o.mailerName)},
        {"--mailer-version", text(o.mailerVersion)},
        {"--header", append(o.headers)},
        {"--attach", append(o.attachments)},
        {"--attach-stdin",
         [&](const std::string& v) {
             if (stdinTaken) return error.message = "standard input is read once: --attach-stdin " + v, false;
             o.stdinAttachment = v;
             return stdinTaken = true;
         }},
        {"--inline", append(o.inlines)},
        {"--ics", text(o.calendar)},
        {"--timeout",
         number(o.timeoutSeconds, std::nextafter(0.0, 1.0), kYear, "seconds above 0, at most a year: 31536000")},
        {"--retry", number(o.retries, 0, 1000, "a whole number from 0 to 1000")},
        {"--retry-wait", number(o.retryWaitSeconds, 0.0, kYear, "seconds from 0, at most a year: 31536000")},
        {"--rate",
         [&](const std::string& v) {
             return ParseRate(v, o.spacing) || (range = "N/second, N/minute or N/hour, N from 1", false);
         }},
        {"--user", text(o.user)},
        {"--password-file", [&](const std::string& path) { return ReadSecret(path, o.password, error); }},
        {"--oauth2-token-file", [&](const std::string& path) { return ReadSecret(path, o.token, error); }},
        {"--cafile", text(o.cafile)},
        {"--helo", text(o.helo)},
        {"--notify", ruled(rules::DsnNotifyList, o.notify)},
        {"--ret", ruled(rules::DsnReturnKind, o.ret)},
        {"--envid", ruled(rules::DsnEnvelopeId, o.envid)},
        {"--list-unsubscribe", ruled(rules::UnsubscribeList, o.listUnsubscribe)},
        {"--dkim-domain", text(o.dkimDomain)},
        {"--dkim-selector", text(o.dkimSelector)},
        {"--dkim-key",
         [&](const std::string& path) {
             o.dkimKeyPath = path;
             return ReadSecret(path, o.dkimKey, error, true);
         }},
        {"--dkim-algorithm", ruled(rules::DkimAlgorithmName, o.dkimAlgorithm)},
        {"--dkim-headers", ruled(rules::DkimHeaderNames, o.dkimHeaders)},
        {"--dkim-canonicalization", ruled(rules::DkimCanonicalizationTag, o.dkimCanonicalization)},
        {"--reply-timeout", number(o.replyTimeoutSeconds, std::int32_t{0}, static_cast<std::int32_t>(kYear),
                                   "whole seconds, 0 for no limit, at most a year: 31536000")},
    };
    const std::map<std::string, bool*> flags{{"--receipt", &o.receipt},
                                             {"--uuencode", &o.uuencode},
                                             {"--events", &o.events},
                                             {"--help", &o.help},
                                             {"-h", &o.help},
                                             {"--version", &o.version},
                                             {"--starttls", &o.starttls},
                                             {"--tls", &o.tls},
                                             {"--insecure", &o.insecure},
                                             {"--auth-without-tls", &o.authWithoutTls},
                                             {"--standard-headers", &o.standardHeaders},
                                             {"--ehlo", &o.ehlo},
                                             {"--requiretls", &o.requireTls},
                                             {"--allow-partial", &o.allowPartial}};
    TakeSecret("SMTPSEND_PASSWORD", o.password);
    TakeSecret("SMTPSEND_OAUTH2_TOKEN", o.token);

    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (const auto flag = flags.find(name); flag != flags.end()) {
            *flag->second = true;
            continue;
        }
        const auto option = valued.find(name);
        if (name == "--password" || name == "--oauth2-token") {
            const bool token = name == "--oauth2-token";
            error.message = name + " is not taken, since other users can read a process's arguments: use " +
                            (token ? "--oauth2-token-file FILE or the SMTPSEND_OAUTH2_TOKEN"
                                   : "--password-file FILE or the SMTPSEND_PASSWORD") +
                            " environment variable";
            return std::nullopt;
        }
        if (option == valued.end()) {
            error.message = "unknown option " + name;
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error.message = "missing value for " + name;
            return std::nullopt;
        }
        if (!option->second(argv[++i])) {
            if (error.message.empty())
                error.message = "bad value for " + name + ": " + argv[i] + (range.empty() ? "" : " (" + range + ")");
            return std::nullopt;
        }
    }
    if (!o.help && !o.version && !CheckOptions(o, error)) return std::nullopt;
    return o;
}

}  // namespace tolvane::cli
