// handover_native: the portable hand-over round trip on the host, against the bare primitive it
// is built on.
//
//   PingPong        two threads flip two atomics with sys::WaitOnWord / sys::WakeAll: the least a
//                   blocking round trip between two threads can cost here;
//   HandOver/loop   a worker hands trivial items over with SynchronizeCall (as Synchronize does)
//                   and the benchmark thread serves them through the real event loop,
//                   TApplication::HandleMessage, with the serving constants it uses;
//   HandOver/slice:S/linger:L
//                   the same, served by Serve(ServeFor::Burst(S, L)) directly, to show what the two
//                   constants do.
// Each benchmark iteration is one worker's count of kBatch round trips, like one worker of the
// program. After the runs the ratio hand-over / ping-pong is printed with its target.
//
// The platform part is a tiny back end of its own: its only message is the wake-up that
// WakeMainThread posts, kept as a counter word the main thread sleeps on.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "toolkit/backend.h"
#include "toolkit/forms.h"
#include "toolkit/handover.h"
#include "toolkit/sync.h"
#include "toolkit/thread.h"

namespace {

constexpr int kBatch = 65535;

// --- The bench's back end ------------------------------------------------------------------------

class BenchBackend final : public tk::Backend {
public:
    void Initialize(tk::LoopEvents& events) override { events_ = &events; }
    void Detach() override { events_ = nullptr; }
    std::unique_ptr<tk::NativeWindow> CreateNativeWindow(const tk::WindowParams&) override
    {
        throw std::logic_error("the bench back end has no windows");
    }
    // The only message there is: a wake-up, dispatched as the real back end does.
    bool ProcessMessage(bool) override
    {
        const std::uint32_t now = wakes_.load(std::memory_order_acquire);
        if (now == seen_) return false;
        seen_ = now;
        if (events_) events_->MainThreadWoken(true);
        return true;
    }
    // Takes a pending wake-up without dispatching it (for callers that serve it themselves).
    bool TakeWakeUp()
    {
        const std::uint32_t now = wakes_.load(std::memory_order_acquire);
        if (now == seen_) return false;
        seen_ = now;
        return true;
    }
    void WaitMessage() override
    {
        const std::uint32_t now = wakes_.load(std::memory_order_acquire);
        if (now != seen_) return;  // one came since the last look
        tk::sys::WaitOnWord(wakes_, now);
    }
    void PaintPending() override {}
    bool WakeMainThreadLater() override { return WakeMainThread(); }
    bool WakeMainThread() override
    {
        wakes_.fetch_add(1, std::memory_order_acq_rel);
        tk::sys::WakeAll(wakes_);
        return true;
    }
    std::unique_ptr<tk::OsThread> CreateThread(std::size_t, void (*)(void*), void*) override
    {
        throw std::logic_error("the bench starts its threads itself");
    }
    bool IsMainThread() const override { return std::this_thread::get_id() == mainThread_; }
    std::optional<std::span<const std::byte>> ResourceData(std::string_view) override { return std::nullopt; }
    std::string ExecutableName() override { return "handover_native"; }
    tk::MessageBoxResult ShowErrorBox(std::string_view, std::string_view) override { return tk::MessageBoxResult::Ok; }
    [[noreturn]] void Halt(int exitCode) override { std::exit(exitCode); }

    void SetMainThread() { mainThread_ = std::this_thread::get_id(); }
    std::uint32_t WakeUps() const { return wakes_.load(); }

private:
    tk::LoopEvents* events_ = nullptr;
    std::thread::id mainThread_;
    std::atomic<std::uint32_t> wakes_{0};
    std::uint32_t seen_ = 0;  // main thread only
};

BenchBackend& Backend()
{
    static BenchBackend* const backend = [] {
        auto* b = new BenchBackend;
        tk::SetBackend(b);
        b->SetMainThread();
        tk::Application->Initialize();
        return b;
    }();
    return *backend;
}

// --- A worker that counts in batches on request -----------------------------------------------

// Runs `Step(i)` kBatch times per Go(), on its own thread, for as long as the benchmark runs.
template <class Step>
class BatchWorker {
public:
    explicit BatchWorker(Step step) : step_(step), thread_([this] { Body(); }) {}
    ~BatchWorker()
    {
        stop_.store(true);
        Go();
        thread_.join();
    }
    void Go()
    {
        go_.fetch_add(1, std::memory_order_release);
        tk::sys::WakeAll(go_);
    }

private:
    void Body()
    {
        std::uint32_t done = 0;
        for (;;) {
            std::uint32_t go;
            while ((go = go_.load(std::memory_order_acquire)) == done) tk::sys::WaitOnWord(go_, done);
            done = go;
            if (stop_.load()) return;
            for (int i = 1; i <= kBatch; ++i) step_(i);
        }
    }

    Step step_;
    std::atomic<std::uint32_t> go_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// --- PingPong ----------------------------------------------------------------------------------

void PingPong(benchmark::State& state)
{
    std::atomic<std::uint32_t> ping{0}, pong{0};
    std::uint32_t round = 0;  // main thread's count across batches
    std::uint32_t sent = 0;   // worker's
    auto step = [&](int) {
        const std::uint32_t n = ++sent;
        ping.store(n, std::memory_order_release);
        tk::sys::WakeAll(ping);
        std::uint32_t seen;
        while ((seen = pong.load(std::memory_order_acquire)) != n) tk::sys::WaitOnWord(pong, seen);
    };
    BatchWorker<decltype(step)> worker(step);
    for (auto _ : state) {
        worker.Go();
        for (int i = 1; i <= kBatch; ++i) {
            const std::uint32_t n = ++round;
            std::uint32_t seen;
            while ((seen = ping.load(std::memory_order_acquire)) != n) tk::sys::WaitOnWord(ping, seen);
            pong.store(n, std::memory_order_release);
            tk::sys::WakeAll(pong);
        }
    }
    state.counters["round_trip"] = benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

// --- HandOver -----------------------------------------------------------------------------------

int g_served = 0;  // main thread only: items run in the current batch

void Served(void*) { ++g_served; }

void HandOverStep(int)
{
    tk::SynchronizeCall(&Served, nullptr);
}

// Through the program's event loop: TApplication::HandleMessage with its own constants.
void HandOverLoop(benchmark::State& state)
{
    BenchBackend& backend = Backend();
    const std::uint32_t wakesBefore = backend.WakeUps();
    std::int64_t batches = 0;
    {
        BatchWorker<void (*)(int)> worker(&HandOverStep);
        for (auto _ : state) {
            g_served = 0;
            worker.Go();
            while (g_served < kBatch) tk::Application->HandleMessage();
            ++batches;
        }
    }
    state.counters["round_trip"] = benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
    state.counters["wakeups_per_batch"] =
        static_cast<double>(backend.WakeUps() - wakesBefore) / static_cast<double>(batches ? batches : 1);
}

// Serve(ServeFor::Burst(slice, linger)) directly, the end of every pass.
void HandOverSlice(benchmark::State& state)
{
    BenchBackend& backend = Backend();
    const std::chrono::microseconds slice(state.range(0)), linger(state.range(1));
    const std::uint32_t wakesBefore = backend.WakeUps();
    std::int64_t batches = 0;
    {
        BatchWorker<void (*)(int)> worker(&HandOverStep);
        for (auto _ : state) {
            g_served = 0;
            worker.Go();
            while (g_served < kBatch) {
                if (backend.TakeWakeUp()) tk::WakeUpArrived();
                if (tk::Serve(tk::ServeFor::Burst(slice, linger))) continue;
                const tk::MainThreadAt asleep(tk::MainThreadPlace::Asleep);
                if (tk::QueuedHandOvers() == 0) backend.WaitMessage();
            }
            ++batches;
        }
    }
    state.counters["round_trip"] = benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
    state.counters["wakeups_per_batch"] =
        static_cast<double>(backend.WakeUps() - wakesBefore) / static_cast<double>(batches ? batches : 1);
}

BENCHMARK(PingPong)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(HandOverLoop)->Name("HandOver/loop")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(HandOverSlice)
    ->Name("HandOver")
    ->ArgNames({"slice", "linger"})
    ->Args({15000, 2000})
    ->Args({15000, 0})
    ->Args({15000, 100})
    ->Args({1000, 2000})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// Remembers the per-round-trip time of each run for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}  // no colours: the output goes into files
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median") continue;
            const auto found = run.counters.find("round_trip");
            if (found == run.counters.end()) continue;
            // Counters are finished (rate, inverted) by the time the reporter sees them: seconds.
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Aggregate || !perRoundTrip_.count(name)) perRoundTrip_[name] = found->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& PerRoundTrip() const { return perRoundTrip_; }

private:
    std::map<std::string, double> perRoundTrip_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& times = reporter.PerRoundTrip();
    const auto base = times.find("PingPong");
    if (base == times.end() || base->second <= 0) return 0;
    std::printf("\n| round trip | us | / ping-pong |\n| --- | ---: | ---: |\n");
    for (const auto& [name, seconds] : times)
        std::printf("| %s | %.2f | %.2f |\n", name.c_str(), seconds * 1e6, seconds / base->second);
    const auto loop = times.find("HandOver/loop");
    if (loop != times.end()) {
        const double ratio = loop->second / base->second;
        std::printf("\nHand-over through the event loop / bare ping-pong: %.2f (target <= 1.5: %s)\n", ratio,
                    ratio <= 1.5 ? "met" : "NOT met");
    }
    return 0;
}
