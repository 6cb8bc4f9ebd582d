// floor_load: the floor of many controls in one loop. N copies of one pre-built message
// (dot-stuffed, as floor_sink --capture keeps it) go to an SMTP server on 127.0.0.1 over N
// sockets at once, from one epoll loop: HELO, MAIL, RCPT, DATA, the text with its ".",
// QUIT, each awaiting its reply (no read after a whole reply: lock-step, nothing follows it).
// Prints the count delivered and the time; exits 0 only when every message was taken.
//
//   floor_load --port P --count N --message FILE [--limit SECONDS]
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "floor_reply.h"

struct Step {
    const char* text;
    size_t length;
    int expected;  // the reply that ends the step
};

struct Client {
    int fd, step;
    size_t written;  // of the current step's text
    size_t replyLength;
    char reply[512];
};

enum { kSteps = 7 };
static struct Step steps[kSteps];
static int delivered, finished;

static void Fail(const char* what) {
    fprintf(stderr, "floor_load: %s: %s\n", what, strerror(errno));
    exit(1);
}

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static char* ReadMessage(const char* path, size_t* length) {
    FILE* file = fopen(path, "rb");
    if (!file) Fail(path);
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    rewind(file);
    char* text = malloc((size_t)size + 3);
    if (!text || fread(text, 1, (size_t)size, file) != (size_t)size) Fail(path);
    fclose(file);
    memcpy(text + size, ".\r\n", 3);
    *length = (size_t)size + 3;
    return text;
}

static void Finish(struct Client* c, bool ok) {
    close(c->fd);
    c->fd = -1;
    ++finished;
    if (ok) ++delivered;
}

// Writes what is left of the current step's text; false on a failed socket.
static bool Write(struct Client* c) {
    const struct Step* s = &steps[c->step];
    while (c->written < s->length) {
        const ssize_t n = send(c->fd, s->text + c->written, s->length - c->written, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        c->written += (size_t)n;
    }
    return true;
}

static void Serve(struct Client* c, uint32_t events) {
    if (events & EPOLLERR) {
        Finish(c, false);
        return;
    }
    if ((events & EPOLLOUT) && c->step > 0 && !Write(c)) {
        Finish(c, false);
        return;
    }
    if (!(events & (EPOLLIN | EPOLLHUP))) return;
    for (;;) {
        const ssize_t n = recv(c->fd, c->reply + c->replyLength, sizeof c->reply - c->replyLength, 0);
        if (n < 0 && errno == EAGAIN) return;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Finish(c, false);
            return;
        }
        c->replyLength += (size_t)n;
        const int code = FloorReplyCode(c->reply, c->replyLength);
        if (code == 0 && c->replyLength < sizeof c->reply) continue;
        if (code != steps[c->step].expected) {
            Finish(c, false);
            return;
        }
        c->replyLength = 0;
        if (c->step == kSteps - 1) {
            Finish(c, true);
            return;
        }
        c->written = 0;
        ++c->step;
        if (!Write(c)) Finish(c, false);
        return;
    }
}

int main(int argc, char** argv) {
    int port = 0, count = 0;
    double limit = 600;
    const char* path = NULL;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--port") == 0)
            port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--count") == 0)
            count = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--message") == 0)
            path = argv[i + 1];
        else if (strcmp(argv[i], "--limit") == 0)
            limit = atof(argv[i + 1]);
        else
            port = 0;
    }
    if (argc % 2 == 0 || port <= 0 || port > 65535 || count <= 0 || !path) {
        fprintf(stderr, "usage: floor_load --port P --count N --message FILE [--limit SECONDS]\n");
        return 2;
    }
    size_t length = 0;
    const char* message = ReadMessage(path, &length);
    // Step 0 awaits the greeting; each later step writes its text and awaits the reply; the
    // last one's reply (221) ends the session.
    const struct Step session[] = {{"", 0, 220},
                                   {"HELO localhost\r\n", 16, 250},
                                   {"MAIL FROM:<load@example.org>\r\n", 30, 250},
                                   {"RCPT TO:<sink@example.org>\r\n", 28, 250},
                                   {"DATA\r\n", 6, 354},
                                   {message, length, 250},
                                   {"QUIT\r\n", 6, 221}};
    memcpy(steps, session, sizeof steps);

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    struct Client* clients = calloc((size_t)count, sizeof *clients);
    if (epoll < 0 || !clients) Fail("setup");
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const double began = Now();
    for (int i = 0; i < count; ++i) {
        struct Client* c = &clients[i];
        c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c->fd < 0) Fail("socket");
        if (connect(c->fd, (struct sockaddr*)&address, sizeof address) != 0 && errno != EINPROGRESS) Fail("connect");
        struct epoll_event watch = {.events = EPOLLIN | EPOLLOUT | EPOLLET, .data.ptr = c};
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, c->fd, &watch) != 0) Fail("epoll_ctl");
    }
    struct epoll_event events[1024];
    while (finished < count && Now() - began < limit) {
        const int n = epoll_wait(epoll, events, 1024, 1000);
        for (int i = 0; i < n; ++i) {
            struct Client* c = events[i].data.ptr;
            if (c->fd >= 0) Serve(c, events[i].events);
        }
    }
    const double seconds = Now() - began;
    printf("floor_load: messages %d, delivered %d, failed %d, unfinished %d, %.2f s, %.0f messages/s\n", count,
           delivered, finished - delivered, count - finished, seconds, delivered / seconds);
    return delivered == count ? 0 : 1;
}
