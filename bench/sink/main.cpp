// bench_sink: an SMTP server on 127.0.0.1 that takes every message and discards it, for
// the benchmarks. It offers PIPELINING, SIZE, 8BITMIME, ENHANCEDSTATUSCODES and STARTTLS
// (a certificate made at start), then AUTH PLAIN LOGIN over TLS (any credentials).
//
//   bench_sink [--port N] [--threads N] [--messages N] [--seconds S]
//
// Prints "sink listening 127.0.0.1:PORT" once it listens. SIGUSR1 prints the figures of the
// interval since the last SIGUSR1 (or the start) as "sink interval: ..."; at the end
// (SIGTERM, SIGINT, --messages taken, or --seconds passed; default 600) "sink total: ...".
// Each line: messages, data bytes, connections, the process's CPU seconds, wall seconds,
// and idle = (wall - CPU) / wall of its busiest loop thread, which shows whether the sink
// could have been what limited a run.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/sink/Loop.h"
#include "bench/sink/SelfSignedTls.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int port = 0, threads = 1;
    unsigned long long messages = 0;  // 0: no bound
    double seconds = 600;
};

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (option == "--port")
            o.port = std::atoi(value);
        else if (option == "--threads")
            o.threads = std::atoi(value);
        else if (option == "--messages")
            o.messages = std::strtoull(value, nullptr, 10);
        else if (option == "--seconds")
            o.seconds = std::atof(value);
        else
            return false;
    }
    return o.port >= 0 && o.threads >= 1 && o.threads <= 64 && o.seconds > 0;
}

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ProcessCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The figures at one moment; a report is the difference of two.
struct Reading {
    Clock::time_point at;
    unsigned long long messages, bytes, connections;
    double cpu;
    std::vector<double> threadCpu;
};

Reading Read(const sink::Tally& tally, const std::vector<clockid_t>& clocks) {
    Reading r{Clock::now(), tally.messages.load(), tally.bytes.load(), tally.connections.load(), ProcessCpu(), {}};
    for (clockid_t clock : clocks) r.threadCpu.push_back(Seconds(clock));
    return r;
}

void Report(const char* label, const Reading& from, const Reading& to) {
    const double wall = std::chrono::duration<double>(to.at - from.at).count();
    double busiest = 0;
    for (std::size_t i = 0; i < to.threadCpu.size(); ++i)
        busiest = std::max(busiest, to.threadCpu[i] - from.threadCpu[i]);
    const double idle = wall > 0 ? (wall - busiest) / wall : 1.0;
    std::printf("sink %s: messages=%llu bytes=%llu connections=%llu cpu=%.3f wall=%.3f idle=%.3f threads=%zu\n", label,
                to.messages - from.messages, to.bytes - from.bytes, to.connections - from.connections,
                to.cpu - from.cpu, wall, idle, to.threadCpu.size());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: bench_sink [--port N] [--threads N] [--messages N] [--seconds S]\n");
        return 2;
    }
    // The signals are taken here, by sigtimedwait; the loop threads inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sink::Tally tally;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<sink::Loop>> loops;
    SSL_CTX* tls = nullptr;
    try {
        tls = sink::MakeSelfSignedContext();
        loops.push_back(std::make_unique<sink::Loop>(options.port, tls, tally));
        for (int i = 1; i < options.threads; ++i)
            loops.push_back(std::make_unique<sink::Loop>(loops[0]->Port(), tls, tally));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sink: %s\n", e.what());
        return 1;
    }
    std::vector<std::thread> threads;
    std::vector<clockid_t> clocks;
    for (auto& loop : loops) {
        threads.emplace_back([&stop, &loop] { loop->Run(stop); });
        clockid_t clock{};
        pthread_getcpuclockid(threads.back().native_handle(), &clock);
        clocks.push_back(clock);
    }
    // The first reading before the port is known: a client that connects at once is counted.
    const Reading start = Read(tally, clocks);
    Reading interval = start;
    std::printf("sink listening 127.0.0.1:%d\n", loops[0]->Port());
    std::fflush(stdout);

    const auto deadline = start.at + std::chrono::duration<double>(options.seconds);
    const timespec tick{0, 10'000'000};
    while (Clock::now() < deadline && (options.messages == 0 || tally.messages.load() < options.messages)) {
        const int got = sigtimedwait(&signals, nullptr, &tick);
        if (got == SIGTERM || got == SIGINT) break;
        if (got == SIGUSR1) {
            const Reading now = Read(tally, clocks);
            Report("interval", interval, now);
            interval = now;
        }
    }
    const Reading end = Read(tally, clocks);
    stop = true;
    for (auto& thread : threads) thread.join();
    loops.clear();
    SSL_CTX_free(tls);
    Report("total", start, end);
    return 0;
}
