// What both Windows bench programs measure with and say: the clock, their own processor time, the
// decimal text of a value written the same way by both, and the lines a driver reads.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

namespace bench {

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

}  // namespace bench
