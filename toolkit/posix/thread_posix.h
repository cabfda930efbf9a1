// Threads on pthreads, for any POSIX back end: what a back end's CreateThread hands on to.
#pragma once

#include <cstddef>
#include <memory>

#include "toolkit/backend.h"

namespace tk::posix {

// A thread created suspended (it runs `entry(argument)` once resumed), with at least `stackSize`
// bytes of stack. Throws EThread with the system's reason where the system refuses it.
std::unique_ptr<OsThread> CreatePosixThread(std::size_t stackSize, void (*entry)(void*), void* argument);

}  // namespace tk::posix
