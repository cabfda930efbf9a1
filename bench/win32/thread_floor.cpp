// thread_floor.exe: what a bare thread with the program's stack costs this process, running and
// ended: the floor of the program's memory case (handover_bench.exe --cases memory).
//
// Plain Win32, no toolkit and no window. Created as the toolkit creates a worker: CreateThread with
// a 4 MiB stack reservation, suspended, then resumed.
//   running  N threads that each wait on one event, as a worker waits for its step: what they
//            hold is measured once all of them have started;
//   ended    threads that end at once, 50 at a time, every handle kept open as the program keeps
//            every worker: measured after 100, 500 and 1000 have ended.
// One "@memory CASE POINT workers=N ..." line per measurement on stdout (bench_common.h).
//
// Usage: thread_floor.exe [--running N] [--ended N]   (defaults 256 and 1000)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/win32/bench_common.h"
#include "toolkit/win32/unique_handle.h"

namespace {

constexpr SIZE_T kStack = 4194304;  // the stack the program's button asks for
constexpr int kBatch = 50;

using bench::Fail;

// Owns the handles of the threads of one case, as the program's workers keep theirs.
class Handles {
public:
    void Add(HANDLE h) { handles_.emplace_back(h); }
    void WaitAll() const
    {
        for (const auto& h : handles_) ::WaitForSingleObject(h.get(), INFINITE);
    }

private:
    std::vector<tk::win32::UniqueKernelHandle> handles_;
};

std::atomic<int> g_started{0};
HANDLE g_go = nullptr;  // manual-reset: lets the running threads end

DWORD WINAPI Waiting(void*)
{
    g_started.fetch_add(1);
    ::WaitForSingleObject(g_go, INFINITE);
    return 0;
}

DWORD WINAPI Ending(void*)
{
    g_started.fetch_add(1);
    return 0;
}

HANDLE Start(LPTHREAD_START_ROUTINE body)
{
    const HANDLE h =
        ::CreateThread(nullptr, kStack, body, nullptr, CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) Fail("CreateThread");
    if (::ResumeThread(h) == static_cast<DWORD>(-1)) Fail("ResumeThread");
    return h;
}

void WaitStarted(int count)
{
    while (g_started.load() < count) ::Sleep(1);
}

}  // namespace

int main(int argc, char** argv)
{
    int running = 256;
    int ended = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--running") == 0 && i + 1 < argc) {
            running = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--ended") == 0 && i + 1 < argc) {
            ended = std::max(kBatch, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: thread_floor.exe [--running N] [--ended N]\n");
            return 2;
        }
    }
    g_go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_go) Fail("CreateEvent");
    // One thread started and ended first: whatever the first thread of a process sets up once is
    // not a worker's cost.
    {
        Handles first;
        first.Add(Start(&Ending));
        first.WaitAll();
    }
    g_started.store(0);

    bench::PrintMemory("bareThread", "base", 0, bench::TakeMemoryStats());
    {
        Handles threads;
        for (int i = 0; i < running; ++i) threads.Add(Start(&Waiting));
        WaitStarted(running);
        ::Sleep(200);  // let each reach its wait
        bench::PrintMemory("bareThread", "running", running, bench::TakeMemoryStats());
        ::SetEvent(g_go);
        threads.WaitAll();
        ::Sleep(100);
        bench::PrintMemory("bareThread", "endedRunning", running, bench::TakeMemoryStats());
    }
    g_started.store(0);

    bench::PrintMemory("bareThread", "endedBase", 0, bench::TakeMemoryStats());
    Handles kept;
    int done = 0;
    for (const int checkpoint : {100, 500, 1000}) {
        const int target = std::min(checkpoint * ended / 1000, ended);
        while (done < target) {
            for (int i = 0; i < kBatch; ++i) kept.Add(Start(&Ending));
            done += kBatch;
            WaitStarted(done);
            kept.WaitAll();
        }
        ::Sleep(100);
        bench::PrintMemory("bareThread", "ended", done, bench::TakeMemoryStats());
    }
    return 0;
}
