// Tests on Linux: what the kernel says a thread of this process is doing, so that a test can wait
// until a thread sleeps for real before it wakes it.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace tests {

// The state letter of a thread of this process (R running, S sleeping, ...); '?' if unreadable.
inline char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace tests
