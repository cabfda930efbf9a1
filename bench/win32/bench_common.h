// What both Windows bench programs measure with and say: the clock, their own processor time, the
// decimal text of a value written the same way by both, and the lines a driver reads.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/e2e/probe/handle_table.h"
#include "toolkit/win32/unique_handle.h"

namespace bench {

// Ends the program with exit code 2, saying on stderr what failed and the system's last error,
// under the program's own name.
[[noreturn]] inline void Fail(const char* what)
{
    const unsigned long error = ::GetLastError();  // before the calls below can change it
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c; ++c)
        if (*c == L'\\' || *c == L'/') name = c + 1;
    std::fprintf(stderr, "%ls: %s (error %lu)\n", name, what, error);
    std::fflush(stderr);
    ::ExitProcess(2);
}

// The median of `values`; 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds on the performance counter.
inline double Now()
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / frequency;
}

inline double FileTimeSeconds(const FILETIME& t)
{
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

// User plus kernel time of this process so far.
inline double ProcessCpuSeconds()
{
    FILETIME creation, exit, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
    return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

// Decimal text of `value` into `buffer` (at least 12 characters).
inline void FormatValue(wchar_t* buffer, int value)
{
    wchar_t digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
    buffer[n] = L'\0';
}

// "@mark begin|end CASE RUN WALL CPU [extra]" on stdout, which frames a timed run for a driver
// that measures the rest of the system meanwhile (outside_cpu.py). `extra`: "key=value" fields
// after the five a driver needs (what the run counted).
inline void Mark(const char* what, const char* name, int run, double wall = 0, double cpu = 0, const char* extra = "")
{
    std::printf("@mark %s %s %d %.6f %.6f%s%s\n", what, name, run, wall, cpu, *extra ? " " : "", extra);
    std::fflush(stdout);
}

// Which processors this process may use, as the system reports them, for a driver's table.
// Measured under Wine 8: the mask follows the Linux affinity the process was started with
// (taskset), while GetSystemInfo keeps counting every processor of the machine; on Windows the
// mask is what the process was started with (a job, "start /affinity") as well.
inline void PrintProcessors()
{
    DWORD_PTR process = 0, system = 0;
    ::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system);
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    std::printf("@info affinity=%#llx system_affinity=%#llx processors=%lu\n",
                static_cast<unsigned long long>(process), static_cast<unsigned long long>(system),
                static_cast<unsigned long>(info.dwNumberOfProcessors));
    std::fflush(stdout);
}

// --- What a process holds: memory and handles ------------------------------------------------

// The handles this process has open, counted in the system's handle table (Wine 8's
// GetProcessHandleCount answers 0). -1 where the table cannot be read.
inline long long SystemHandleCount()
{
    return handle_table::Count(::GetCurrentProcessId());
}

struct MemoryStats {
    long long threads = 0;          // of this process (toolhelp snapshot)
    long long handles = 0;          // GetProcessHandleCount
    long long tableHandles = 0;     // the system's handle table (SystemHandleCount)
    long long committed = 0;        // private address space committed (VirtualQuery)
    long long reserved = 0;         // private address space reserved only (thread stacks, mostly)
    long long privateUsage = 0;     // GetProcessMemoryInfo's private bytes (Wine 8: 0)
    long long pagefile = 0;         // GetProcessMemoryInfo's pagefile usage
    long long workingSet = 0;       // GetProcessMemoryInfo's working set
};

inline long long ThreadCount()
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const tk::win32::UniqueSnapshot owner(snapshot);
    long long threads = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++threads;
    return threads;
}

inline MemoryStats TakeMemoryStats()
{
    MemoryStats s;
    s.threads = ThreadCount();
    DWORD handles = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &handles)) s.handles = handles;
    s.tableHandles = SystemHandleCount();
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                               sizeof memory)) {
        s.privateUsage = static_cast<long long>(memory.PrivateUsage);
        s.pagefile = static_cast<long long>(memory.PagefileUsage);
        s.workingSet = static_cast<long long>(memory.WorkingSetSize);
    }
    MEMORY_BASIC_INFORMATION region{};
    for (UINT_PTR address = 0; ::VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region);) {
        if (region.Type == MEM_PRIVATE) {
            if (region.State == MEM_COMMIT) s.committed += static_cast<long long>(region.RegionSize);
            if (region.State == MEM_RESERVE) s.reserved += static_cast<long long>(region.RegionSize);
        }
        const UINT_PTR next = reinterpret_cast<UINT_PTR>(region.BaseAddress) + region.RegionSize;
        if (next <= address) break;  // the top of the address space
        address = next;
    }
    return s;
}

// "@memory CASE POINT workers=N key=value..." on stdout: what the process held at one point of a
// memory case, for bench/report.py.
inline void PrintMemory(const char* name, const char* point, long long workers, const MemoryStats& s)
{
    std::printf("@memory %s %s workers=%lld threads=%lld handles=%lld table_handles=%lld committed=%lld "
                "reserved=%lld private=%lld pagefile=%lld working_set=%lld\n",
                name, point, workers, s.threads, s.handles, s.tableHandles, s.committed, s.reserved, s.privateUsage,
                s.pagefile, s.workingSet);
    std::fflush(stdout);
}

}  // namespace bench
