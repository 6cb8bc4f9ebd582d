// floor_send: the floor of one whole send. A message already encoded and dot-stuffed (as
// floor_sink --capture keeps it) goes to an SMTP server on 127.0.0.1 in a lock-step session:
// EHLO, MAIL, RCPT, DATA, the text read and written in 1 MiB blocks, ".", QUIT, each command
// awaiting its reply. Exits 0 only when the message was taken (250 after the data).
//
//   floor_send --port P --message FILE [--from ADDR] [--to ADDR]
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "floor_reply.h"

enum { kBlock = 1 << 20 };

static int server = -1;

static void Fail(const char* what) {
    fprintf(stderr, "floor_send: %s%s%s\n", what, errno ? ": " : "", errno ? strerror(errno) : "");
    exit(1);
}

static void WriteAll(const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = send(server, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("send");
        data += n;
        length -= (size_t)n;
    }
}

// Reads one reply; fails unless its code is `expected`. Lock-step: nothing follows it.
static void Await(int expected) {
    char reply[4096];
    size_t length = 0;
    int code = 0;
    while ((code = FloorReplyCode(reply, length)) == 0) {
        if (length == sizeof reply) break;
        const ssize_t n = recv(server, reply + length, sizeof reply - length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("recv");
        length += (size_t)n;
    }
    if (code != expected) {
        errno = 0;
        fprintf(stderr, "floor_send: reply %d, %d expected\n", code, expected);
        exit(1);
    }
}

static void Command(const char* text, int expected) {
    WriteAll(text, strlen(text));
    Await(expected);
}

int main(int argc, char** argv) {
    int port = 0;
    const char *path = NULL, *from = "bench@example.org", *to = "sink@example.org";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--port") == 0)
            port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--message") == 0)
            path = argv[i + 1];
        else if (strcmp(argv[i], "--from") == 0)
            from = argv[i + 1];
        else if (strcmp(argv[i], "--to") == 0)
            to = argv[i + 1];
        else
            port = 0;
    }
    if (argc % 2 == 0 || port <= 0 || port > 65535 || !path || strpbrk(from, "\r\n<>") || strpbrk(to, "\r\n<>")) {
        fprintf(stderr, "usage: floor_send --port P --message FILE [--from ADDR] [--to ADDR]\n");
        return 2;
    }
    const int message = open(path, O_RDONLY | O_CLOEXEC);
    if (message < 0) Fail(path);
    server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || connect(server, (struct sockaddr*)&address, sizeof address) != 0) Fail("connect");

    char command[600];
    Await(220);
    Command("EHLO localhost\r\n", 250);
    snprintf(command, sizeof command, "MAIL FROM:<%s>\r\n", from);
    Command(command, 250);
    snprintf(command, sizeof command, "RCPT TO:<%s>\r\n", to);
    Command(command, 250);
    Command("DATA\r\n", 354);
    char* block = malloc(kBlock);
    if (!block) Fail("malloc");
    for (;;) {
        const ssize_t n = read(message, block, kBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("read");
        if (n == 0) break;
        WriteAll(block, (size_t)n);
    }
    Command(".\r\n", 250);
    Command("QUIT\r\n", 221);
    free(block);
    close(message);
    close(server);
    return 0;
}
