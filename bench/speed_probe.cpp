// speed_probe: how fast one processor of this machine runs a fixed piece of work, over time.
//
// On a virtual machine that shares its host, a processor's speed changes with what the host runs
// meanwhile (other guests, the host's own boost clock falling as more of its cores are busy),
// which the guest's load average does not show. bench/rounds.sh runs this on a processor beside
// the ones it measures on. It times two fixed pieces of work in turn, each about 10-20 ms on an
// idle machine: an integer loop in the processor's registers alone, and a walk of dependent loads
// through 64 MiB in a random order (every load a miss of the caches, which the host's other cores
// share). Each pair is printed as "SECONDS REGISTERS_US MEMORY_US", the host's CLOCK_MONOTONIC at
// its end and how long each piece took, so that each run can be set beside the speed of its time.
//
// Usage: speed_probe [SECONDS]   (default: until killed)
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A dependent chain of multiplies and shifts the compiler cannot fold: the same instructions
// every time, in the processor's registers alone.
std::uint64_t Work(std::uint64_t seed)
{
    std::uint64_t x = seed | 1;
    for (int i = 0; i < 8000000; ++i) x = (x * 6364136223846793005ULL + 1442695040888963407ULL) ^ (x >> 29);
    return x;
}

// One cycle through every slot of `next` in a random order (Sattolo's shuffle), so that the walk
// below never settles in a cache.
std::vector<std::uint32_t> Cycle(std::size_t slots)
{
    std::vector<std::uint32_t> next(slots);
    for (std::size_t i = 0; i < slots; ++i) next[i] = static_cast<std::uint32_t>(i);
    std::uint64_t x = 88172645463325252ULL;
    for (std::size_t i = slots - 1; i > 0; --i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const std::size_t j = x % i;
        std::swap(next[i], next[j]);
    }
    return next;
}

std::uint32_t Walk(const std::vector<std::uint32_t>& next, std::uint32_t at)
{
    for (int i = 0; i < 100000; ++i) at = next[at];
    return at;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0;
    const std::vector<std::uint32_t> next = Cycle((64u << 20) / sizeof(std::uint32_t));
    const double start = Now();
    std::uint64_t sink = 0;
    std::uint32_t at = 0;
    for (;;) {
        const double before = Now();
        sink += Work(sink + static_cast<std::uint64_t>(before));
        const double middle = Now();
        at = Walk(next, at);
        const double after = Now();
        std::printf("%.6f %.1f %.1f\n", after, (middle - before) * 1e6, (after - middle) * 1e6);
        std::fflush(stdout);
        if (seconds > 0 && after - start >= seconds) break;
    }
    return static_cast<int>((sink + at) & 1);
}
