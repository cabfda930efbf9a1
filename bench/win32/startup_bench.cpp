// startup_bench.exe: how long a program takes from its start until its main window is shown and
// answers a message.
//
// Starts each program given (CreateProcess), the programs interleaved, and from the moment the
// process is asked for, looks every millisecond for a visible top-level window of the new
// process with the given class; once there is one, sends it WM_NULL (SendMessageTimeout) and
// takes the time the answer came back. Then closes the window (WM_CLOSE) and waits for the
// process to end before the next start. scripts/bench.sh gives it the program (potoki.exe) and
// the bare Win32 window of the same make (bare_floor.exe --idle).
//
// Usage: startup_bench.exe [--runs N] NAME CLASS COMMAND-LINE [NAME CLASS COMMAND-LINE ...]
// One "@startup NAME RUN MS" line per start on stdout; medians and the ratio of the first two
// programs' medians at the end (bench/report.py makes the same from the lines).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/win32/bench_common.h"
#include "toolkit/win32/unique_handle.h"

namespace {

using bench::Median;

struct Program {
    std::string name;
    std::wstring windowClass;
    std::wstring commandLine;
    std::vector<double> ms;
};

std::wstring Widen(const char* text)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

struct Search {
    DWORD process;
    const wchar_t* windowClass;
    HWND found;
};

BOOL CALLBACK FindShown(HWND hwnd, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    ::GetWindowThreadProcessId(hwnd, &process);
    if (process != search->process || !::IsWindowVisible(hwnd)) return TRUE;
    wchar_t name[64] = {};
    ::GetClassNameW(hwnd, name, 64);
    if (std::wcscmp(name, search->windowClass) != 0) return TRUE;
    search->found = hwnd;
    return FALSE;
}

// Milliseconds from the start until the window answered; -1 if it never did within 60 s.
double StartOnce(const Program& program)
{
    std::wstring commandLine = program.commandLine;  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const double start = bench::Now();
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        std::fprintf(stderr, "startup_bench: cannot start %s (error %lu)\n", program.name.c_str(),
                     static_cast<unsigned long>(::GetLastError()));
        return -1;
    }
    const tk::win32::UniqueKernelHandle process(info.hProcess);
    const tk::win32::UniqueKernelHandle thread(info.hThread);
    double answered = -1;
    HWND window = nullptr;
    while (bench::Now() - start < 60) {
        Search search{info.dwProcessId, program.windowClass.c_str(), nullptr};
        ::EnumWindows(&FindShown, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            DWORD_PTR result = 0;
            if (::SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result)) {
                answered = (bench::Now() - start) * 1000;
                window = search.found;
                break;
            }
        }
        if (::WaitForSingleObject(info.hProcess, 1) == WAIT_OBJECT_0) break;  // ended without a window
    }
    if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(info.hProcess, 10000) != WAIT_OBJECT_0) ::TerminateProcess(info.hProcess, 1);
    return answered;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 20;
    std::vector<Program> programs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (i + 2 < argc) {
            programs.push_back({argv[i], Widen(argv[i + 1]), Widen(argv[i + 2]), {}});
            i += 2;
        } else {
            programs.clear();
            break;
        }
    }
    if (programs.empty()) {
        std::fprintf(stderr, "usage: startup_bench.exe [--runs N] NAME CLASS COMMAND-LINE [NAME CLASS COMMAND-LINE ...]\n");
        return 2;
    }
    bench::PrintProcessors();
    // One start of each first, not counted: the first start of a program loads its files.
    for (const Program& program : programs) StartOnce(program);
    for (int run = 1; run <= runs; ++run) {
        for (Program& program : programs) {
            const double ms = StartOnce(program);
            std::printf("@startup %s %d %.3f\n", program.name.c_str(), run, ms);
            std::fflush(stdout);
            if (ms >= 0) program.ms.push_back(ms);
        }
    }
    for (const Program& program : programs)
        std::fprintf(stderr, "%s: median %.1f ms of %zu starts\n", program.name.c_str(), Median(program.ms),
                     program.ms.size());
    if (programs.size() >= 2 && !programs[1].ms.empty())
        std::fprintf(stderr, "%s / %s: %.3f\n", programs[0].name.c_str(), programs[1].name.c_str(),
                     Median(programs[0].ms) / Median(programs[1].ms));
    return 0;
}
