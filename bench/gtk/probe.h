// What the GTK benchmarks learn from inside a program while it counts, reported to the driver
// (session.py) as lines on the file descriptor in BENCH_PROBE_FD:
//
//   first <t>        the box got "1" for the first time (t: CLOCK_MONOTONIC, nanoseconds)
//   last {json}      the box got "65535" for the BENCH_WORKERS-th time: every worker is done
//
// The JSON has the times of both, the writes and paints of the box between them, the process's
// processor time between them (getrusage: every thread, ended ones too, microseconds) and the
// periods of the workers: the time from one of a worker's values being written to its next one
// (its round trip through the main thread, with what waits in front of it). The box does not say
// whose value it shows; a value v is taken to be that of a worker whose last value was v - 1,
// the one whose value was written longest ago where several are (the hand-overs are served in the order queued).
//
// Only the thread that writes the box (the main thread) calls it. Each call costs a parse of a
// short string and, for the periods, a look at each worker: tens of nanoseconds beside a text
// write's microseconds.
#pragma once

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

inline std::int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class Probe {
public:
    static constexpr unsigned kLast = 65535;

    Probe()
    {
        if (const char* fd = std::getenv("BENCH_PROBE_FD")) fd_ = std::atoi(fd);
        if (const char* workers = std::getenv("BENCH_WORKERS")) workers_ = unsigned(std::max(1, std::atoi(workers)));
        periods_.reserve(std::size_t(workers_) * kLast);
    }

    bool Active() const { return fd_ >= 0; }

    // The box now shows `text`.
    void Written(const char* text)
    {
        if (!text || done_) return;
        unsigned value = 0;
        for (const char* c = text; *c; ++c) {
            if (*c < '0' || *c > '9' || value > kLast) return;  // not one of the counts
            value = value * 10 + unsigned(*c - '0');
        }
        if (value == 0 || value > kLast) return;
        Written(value);
    }

    void Written(unsigned value)
    {
        if (done_) return;
        const std::int64_t now = MonotonicNs();
        if (!started_) {
            if (value != 1) return;  // what the box showed before the first worker
            started_ = true;
            first_ = now;
            getrusage(RUSAGE_SELF, &usageFirst_);
            Say("first " + std::to_string(first_) + "\n");
        }
        ++writes_;
        Follow(value, now);
        if (value == kLast && ++ended_ == workers_) Finish(now);
    }

    // The box was painted.
    void Drawn()
    {
        if (!started_ || done_) return;
        const std::int64_t now = MonotonicNs();
        ++draws_;
        if (lastDraw_) longestGap_ = std::max(longestGap_, now - lastDraw_);
        lastDraw_ = now;
    }

private:
    // A few workers at most: a scan of them all is cheaper than any map.
    void Follow(unsigned value, std::int64_t now)
    {
        if (value == 1) {
            counting_.push_back({1, now});
            return;
        }
        Worker* match = nullptr;
        for (Worker& worker : counting_)
            if (worker.value == value - 1 && (!match || worker.lastWrite < match->lastWrite)) match = &worker;
        if (!match) {
            ++unmatched_;
            return;
        }
        periods_.push_back(now - match->lastWrite);
        match->value = value;
        match->lastWrite = now;
    }

    void Finish(std::int64_t now)
    {
        done_ = true;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto us = [](const timeval& t) { return std::int64_t(t.tv_sec) * 1000000 + t.tv_usec; };
        std::sort(periods_.begin(), periods_.end());
        auto quantile = [&](double q) -> std::int64_t {
            if (periods_.empty()) return 0;
            return periods_[std::min(periods_.size() - 1, std::size_t(q * double(periods_.size())))];
        };
        char line[1024];
        std::snprintf(line, sizeof line,
                      "last {\"first_ns\": %lld, \"last_ns\": %lld, \"writes\": %llu, \"draws\": %llu, "
                      "\"longest_draw_gap_ns\": %lld, \"user_us\": %lld, \"sys_us\": %lld, \"workers\": %u, "
                      "\"periods\": %zu, \"unmatched\": %llu, \"period_p50_ns\": %lld, \"period_p99_ns\": %lld, "
                      "\"period_max_ns\": %lld}\n",
                      (long long)first_, (long long)now, (unsigned long long)writes_, (unsigned long long)draws_,
                      (long long)longestGap_, (long long)(us(usage.ru_utime) - us(usageFirst_.ru_utime)),
                      (long long)(us(usage.ru_stime) - us(usageFirst_.ru_stime)), workers_, periods_.size(),
                      (unsigned long long)unmatched_, (long long)quantile(0.5), (long long)quantile(0.99),
                      (long long)(periods_.empty() ? 0 : periods_.back()));
        Say(line);
        periods_ = {};
    }

    void Say(const std::string& line) const
    {
        if (fd_ < 0) return;
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = write(fd_, p, left);
            if (n <= 0) return;
            p += n;
            left -= std::size_t(n);
        }
    }

    int fd_ = -1;
    unsigned workers_ = 1;
    bool started_ = false;
    bool done_ = false;
    unsigned ended_ = 0;
    std::int64_t first_ = 0;
    rusage usageFirst_{};
    std::uint64_t writes_ = 0;
    std::uint64_t draws_ = 0;
    std::uint64_t unmatched_ = 0;
    std::int64_t lastDraw_ = 0;
    std::int64_t longestGap_ = 0;
    struct Worker {
        unsigned value;          // the last value taken to be this worker's
        std::int64_t lastWrite;  // when it was written
    };
    std::vector<Worker> counting_;  // the workers seen so far
    std::vector<std::int64_t> periods_;
};

}  // namespace bench
