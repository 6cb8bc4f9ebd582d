// floor_sink: a second, independent SMTP sink on 127.0.0.1 for the floor benchmarks, in C:
// epoll loops sharing one port (SO_REUSEPORT), one line of reply per command, pipelined
// commands answered in order (one write per read), every message discarded. No TLS.
//
//   floor_sink [--port N] [--threads N] [--seconds S] [--capture FILE]
//
// Prints "sink listening 127.0.0.1:PORT"; SIGUSR1 prints "sink interval: ..." and the end
// (SIGTERM, SIGINT or --seconds) "sink total: ..." in bench_sink's format (messages, data
// bytes, connections, CPU, wall, idle of the busiest loop thread). --capture writes the data
// of the first message taken, as it came (dot-stuffed, without the final ".\r\n"), to FILE.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxThreads = 64, kLineMax = 1024, kReadSize = 256 * 1024, kReplyMax = 8192 };

// Its first CR LF belongs to the message's last line, so only the last 3 of the 5 characters are
// taken off the byte count and the capture.
static const char kEnd[] = "\r\n.\r\n";
// The longest proper prefix of kEnd that is also a suffix of its first i + 1 characters.
static const int kEndFallback[] = {0, 0, 0, 1, 2};

// One client's state, kept between reads because a command, the end of the data or a reply can be
// split anywhere. It belongs to the loop that accepted it and is freed in Close. calloc zeroes it,
// so it begins in command mode with both buffers empty.
struct Connection {
    int fd;
    bool inData;
    int endMatched;  // characters of kEnd matched at the end of the data so far
    bool capturing;
    bool watchingOut;
    bool overflowed;
    size_t lineLength;
    char line[kLineMax];
    size_t replyLength;  // replies not yet written
    char reply[kReplyMax];
};

// Shared by all loop threads. bytes grows with each read of data but messages only at an end, so
// an interval can hold bytes of a message that is counted in a later one.
static atomic_ullong messages, bytes, connections;
static atomic_bool stopping, captureTaken;
static FILE* capture;

struct Loop {
    int listener, epoll;
    pthread_t thread;
};

static void Fail(const char* what) {
    fprintf(stderr, "floor_sink: %s: %s\n", what, strerror(errno));
    exit(1);
}

// Advances the match by one character; on a mismatch it retries with the next shorter prefix that
// still fits. With "\r\n.\r" matched (4) and another '\r', it falls back to 1, then to 0, where
// that '\r' matches kEnd[0] and gives 1.
static int EndStep(int matched, char c) {
    for (;;) {
        if (kEnd[matched] == c) return matched + 1;
        if (matched == 0) return 0;
        matched = kEndFallback[matched - 1];
    }
}

// How many bytes of `data` belong to the message before its end (the end included); the
// whole length when the end is not in it.
static size_t ScanData(struct Connection* c, const char* data, size_t length, bool* ended) {
    // An end begun in an earlier read finishes within the first 4 bytes here, as at least one
    // character was matched before. Stepping through them catches it where memmem, which sees this
    // read alone, cannot.
    const size_t head = length < 4 ? length : 4;
    for (size_t i = 0; i < head; ++i) {
        c->endMatched = EndStep(c->endMatched, data[i]);
        if (c->endMatched == 5) {
            *ended = true;
            return i + 1;
        }
    }
    const char* found = memmem(data, length, kEnd, 5);
    if (found) {
        *ended = true;
        return (size_t)(found - data) + 5;
    }
    // The next read needs only the match at the end of this one, at most 4 characters, so the last
    // 4 bytes rebuild it from zero. With 4 bytes or fewer the first loop has already stepped
    // through everything, and its state, which may reach back into earlier reads, must stand.
    if (length > 4) {
        c->endMatched = 0;
        for (size_t i = length - 4; i < length; ++i) c->endMatched = EndStep(c->endMatched, data[i]);
    }
    *ended = false;
    return length;
}

// Replies wait to go out in one write; when they fill the buffer, what the socket takes goes
// now. A client that does not read them is closed rather than answered with replies missing.
static void Reply(struct Connection* c, const char* text) {
    const size_t length = strlen(text);
    if (c->replyLength + length > sizeof c->reply) {
        const ssize_t sent = send(c->fd, c->reply, c->replyLength, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            memmove(c->reply, c->reply + sent, c->replyLength - (size_t)sent);
            c->replyLength -= (size_t)sent;
        }
    }
    if (c->replyLength + length > sizeof c->reply) {
        c->overflowed = true;
        return;
    }
    memcpy(c->reply + c->replyLength, text, length);
    c->replyLength += length;
}

// Answers one line and returns false only for QUIT. Just the first four letters are compared, in
// either case, and no order of commands is enforced: DATA is accepted without MAIL or RCPT.
static bool Command(struct Connection* c, const char* line) {
    const bool quit = strncasecmp(line, "QUIT", 4) == 0;
    if (strncasecmp(line, "EHLO", 4) == 0) {
        Reply(c, "250-floor_sink\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 SIZE 0\r\n");
    } else if (strncasecmp(line, "DATA", 4) == 0) {
        Reply(c, "354 go ahead\r\n");
        c->inData = true;
        c->endMatched = 2;  // the data begins a line
        // The exchange lets one connection alone win the capture, whichever thread it is on. The
        // flag is never cleared, so if that client leaves halfway no later message replaces the
        // partial one.
        c->capturing = capture && !atomic_exchange(&captureTaken, true);
    } else if (quit) {
        Reply(c, "221 bye\r\n");
    } else if (strncasecmp(line, "HELO", 4) == 0 || strncasecmp(line, "MAIL", 4) == 0 ||
               strncasecmp(line, "RCPT", 4) == 0 || strncasecmp(line, "RSET", 4) == 0 ||
               strncasecmp(line, "NOOP", 4) == 0) {
        Reply(c, "250 ok\r\n");
    } else {
        Reply(c, "502 not here\r\n");
    }
    return !quit;
}

// The final ".\r\n" was written with the data; a whole message is kept without it.
static void EndCapture(struct Connection* c, bool whole) {
    c->capturing = false;
    // The file holds the data with its end: "Hi\r\n.\r\n" is 7 bytes and is cut to 4, "Hi\r\n".
    // The flush comes first so that no buffered bytes are written after the cut.
    fflush(capture);
    const long size = ftell(capture);
    if (whole && size >= 3 && ftruncate(fileno(capture), size - 3) != 0) Fail("ftruncate");
    fclose(capture);
    capture = NULL;
}

// Takes what was read; false when the connection is to close.
static bool Take(struct Connection* c, const char* data, size_t length) {
    // Each pass uses up one piece of a command or one stretch of data, so commands pipelined
    // behind a message, or data sent right behind DATA, are handled from the same read.
    while (length > 0) {
        if (c->inData) {
            bool ended = false;
            const size_t used = ScanData(c, data, length, &ended);
            if (c->capturing && fwrite(data, 1, used, capture) != used) Fail("capture");
            atomic_fetch_add_explicit(&bytes, used, memory_order_relaxed);
            if (ended) {
                atomic_fetch_sub_explicit(&bytes, 3, memory_order_relaxed);
                atomic_fetch_add_explicit(&messages, 1, memory_order_relaxed);
                if (c->capturing) EndCapture(c, true);
                c->inData = false;
                Reply(c, "250 taken\r\n");
            }
            data += used;
            length -= used;
            continue;
        }
        const char* newline = memchr(data, '\n', length);
        const size_t piece = newline ? (size_t)(newline - data) + 1 : length;
        // One byte is kept for the NUL. What exceeds the room is dropped yet still consumed, so an
        // overlong line is cut to 1023 characters and answered once, at its newline.
        const size_t room = sizeof c->line - 1 - c->lineLength;
        memcpy(c->line + c->lineLength, data, piece < room ? piece : room);
        c->lineLength += piece < room ? piece : room;
        data += piece;
        length -= piece;
        if (newline) {
            c->line[c->lineLength] = '\0';
            c->lineLength = 0;
            if (!Command(c, c->line)) return false;
        }
    }
    return true;
}

static bool Flush(struct Loop* loop, struct Connection* c) {
    size_t sent = 0;
    while (sent < c->replyLength) {
        const ssize_t n = send(c->fd, c->reply + sent, c->replyLength - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0) return false;
        sent += (size_t)n;
    }
    memmove(c->reply, c->reply + sent, c->replyLength - sent);
    c->replyLength -= sent;
    // EPOLLOUT is watched only while replies wait: epoll is level-triggered here, and a writable
    // socket would otherwise wake the loop again and again.
    if ((c->replyLength > 0) != c->watchingOut) {
        c->watchingOut = c->replyLength > 0;
        struct epoll_event watch = {.events = EPOLLIN | EPOLLRDHUP | (c->watchingOut ? EPOLLOUT : 0u), .data.ptr = c};
        epoll_ctl(loop->epoll, EPOLL_CTL_MOD, c->fd, &watch);
    }
    return true;
}

// c is gone after this. One epoll_wait reports a descriptor at most once, so no later event of the
// same batch can still point to it.
static void Close(struct Loop* loop, struct Connection* c) {
    epoll_ctl(loop->epoll, EPOLL_CTL_DEL, c->fd, NULL);
    close(c->fd);
    if (c->capturing) EndCapture(c, false);
    free(c);
}

static void Accept(struct Loop* loop) {
    // Takes clients until accept4 fails, as it does with EAGAIN on the non-blocking listener once
    // the queue is empty.
    for (;;) {
        const int fd = accept4(loop->listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        struct Connection* c = calloc(1, sizeof *c);
        if (!c) Fail("calloc");
        c->fd = fd;
        atomic_fetch_add_explicit(&connections, 1, memory_order_relaxed);
        // Registered before the greeting, because Flush may modify the registration and Close
        // removes it.
        struct epoll_event watch = {.events = EPOLLIN | EPOLLRDHUP, .data.ptr = c};
        if (epoll_ctl(loop->epoll, EPOLL_CTL_ADD, fd, &watch) != 0) Fail("epoll_ctl");
        Reply(c, "220 floor_sink ESMTP\r\n");
        if (!Flush(loop, c)) Close(loop, c);
    }
}

static void Serve(struct Loop* loop, struct Connection* c, uint32_t events, char* buffer) {
    bool open = true;
    // Input goes first even when the peer has shut down its side: what it sent before is still
    // read, and a later recv returns 0 and closes.
    if (events & EPOLLIN) {
        const ssize_t n = recv(c->fd, buffer, kReadSize, 0);
        if (n > 0)
            open = Take(c, buffer, (size_t)n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            open = false;
    } else if (events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
        open = false;
    }
    // Flush runs before open is tested, so that "221 bye" is tried before the close. An event with
    // EPOLLOUT alone comes straight here.
    if (c->overflowed || !Flush(loop, c) || !open) Close(loop, c);
}

static void* Run(void* argument) {
    struct Loop* loop = argument;
    char* buffer = malloc(kReadSize);
    if (!buffer) Fail("malloc");
    struct epoll_event events[256];
    while (!atomic_load_explicit(&stopping, memory_order_relaxed)) {
        // The 50 ms timeout makes an idle loop look at stopping again.
        const int n = epoll_wait(loop->epoll, events, 256, 50);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr == NULL)
                Accept(loop);
            else
                Serve(loop, events[i].data.ptr, events[i].events, buffer);
        }
    }
    free(buffer);
    return NULL;
}

static int Listen(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket");
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0) Fail("bind");
    if (listen(fd, 4096) != 0) Fail("listen");
    return fd;
}

static int PortOf(int fd) {
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    getsockname(fd, (struct sockaddr*)&address, &length);
    return ntohs(address.sin_port);
}

static double Seconds(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double ProcessCpu(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Reading {
    double wall, cpu, threadCpu[kMaxThreads];
    unsigned long long messages, bytes, connections;
};

static void Read(struct Reading* r, const clockid_t* clocks, int threads) {
    r->wall = Seconds(CLOCK_MONOTONIC);
    r->cpu = ProcessCpu();
    for (int i = 0; i < threads; ++i) r->threadCpu[i] = Seconds(clocks[i]);
    r->messages = atomic_load(&messages);
    r->bytes = atomic_load(&bytes);
    r->connections = atomic_load(&connections);
}

// Prints the differences between two readings. idle is the share of wall time in which the busiest
// loop thread used no CPU: over 10 s, with threads using 4 s and 9 s, it is 0.100.
static void Report(const char* label, const struct Reading* from, const struct Reading* to, int threads) {
    const double wall = to->wall - from->wall;
    double busiest = 0;
    for (int i = 0; i < threads; ++i) {
        const double used = to->threadCpu[i] - from->threadCpu[i];
        if (used > busiest) busiest = used;
    }
    printf("sink %s: messages=%llu bytes=%llu connections=%llu cpu=%.3f wall=%.3f idle=%.3f threads=%d\n", label,
           to->messages - from->messages, to->bytes - from->bytes, to->connections - from->connections,
           to->cpu - from->cpu, wall, wall > 0 ? (wall - busiest) / wall : 1.0, threads);
    fflush(stdout);
}

int main(int argc, char** argv) {
    int port = 0, threads = 1;
    double seconds = 600;
    // A --capture whose file opens enters none of the branches: the fopen inside its condition has
    // already done the work, and the last test keeps the option from being taken for an unknown
    // one.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--port") == 0)
            port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--threads") == 0)
            threads = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--seconds") == 0)
            seconds = atof(argv[i + 1]);
        else if (strcmp(argv[i], "--capture") == 0 && !(capture = fopen(argv[i + 1], "wb")))
            Fail(argv[i + 1]);
        else if (strcmp(argv[i], "--capture") != 0)
            threads = 0;
    }
    if (argc % 2 == 0 || threads < 1 || threads > kMaxThreads || port < 0 || seconds <= 0) {
        fprintf(stderr, "usage: floor_sink [--port N] [--threads N] [--seconds S] [--capture FILE]\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    // Blocked before any thread starts, so that the threads inherit the mask and the signals stay
    // pending for sigtimedwait below.
    pthread_sigmask(SIG_BLOCK, &signals, NULL);

    struct Loop loops[kMaxThreads];
    clockid_t clocks[kMaxThreads];
    for (int i = 0; i < threads; ++i) {
        // The first listener settles the port, also when the kernel picks it for port 0; the
        // others bind to the port it got.
        loops[i].listener = Listen(i == 0 ? port : PortOf(loops[0].listener));
        loops[i].epoll = epoll_create1(EPOLL_CLOEXEC);
        if (loops[i].epoll < 0) Fail("epoll_create1");
        struct epoll_event watch = {.events = EPOLLIN, .data.ptr = NULL};
        if (epoll_ctl(loops[i].epoll, EPOLL_CTL_ADD, loops[i].listener, &watch) != 0) Fail("epoll_ctl");
    }
    for (int i = 0; i < threads; ++i) {
        if (pthread_create(&loops[i].thread, NULL, Run, &loops[i]) != 0) Fail("pthread_create");
        pthread_getcpuclockid(loops[i].thread, &clocks[i]);
    }
    // The first reading before the port is known: a client that connects at once is counted.
    struct Reading start, interval, now;
    Read(&start, clocks, threads);
    interval = start;
    printf("sink listening 127.0.0.1:%d\n", PortOf(loops[0].listener));
    fflush(stdout);

    const struct timespec tick = {0, 10000000};
    while (Seconds(CLOCK_MONOTONIC) - start.wall < seconds) {
        const int got = sigtimedwait(&signals, NULL, &tick);
        if (got == SIGTERM || got == SIGINT) break;
        if (got == SIGUSR1) {
            Read(&now, clocks, threads);
            Report("interval", &interval, &now, threads);
            interval = now;
        }
    }
    // Read before the threads end, because their CPU clocks cannot be read afterwards; the total
    // therefore leaves the shutdown out.
    Read(&now, clocks, threads);
    atomic_store(&stopping, true);
    for (int i = 0; i < threads; ++i) pthread_join(loops[i].thread, NULL);
    Report("total", &start, &now, threads);
    return 0;
}
