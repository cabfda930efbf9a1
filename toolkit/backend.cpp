/*
 * Holds a process-wide override pointer, which it never deletes, and keeps failure reports from
 * throwing into platform callbacks.
 */
#include "toolkit/backend.h"

#include <atomic>
#include <utility>

namespace tk {

namespace {
std::atomic<Backend*> installed{nullptr};
}

Backend& GetBackend()
{
    // Acquire pairs with SetBackend's release: a thread that sees the pointer also sees the
    // object's construction.
    if (Backend* backend = installed.load(std::memory_order_acquire)) return *backend;
    return PlatformBackend();
}

void SetBackend(Backend* backend)
{
    installed.store(backend, std::memory_order_release);
}

void ReportCallbackFailure(LoopEvents* events, std::exception_ptr error) noexcept
{
    try {
        if (events) events->CallbackFailed(std::move(error));
    } catch (...) {
        // Reporting failed too; nothing may leave a platform's callback.
    }
}

}  // namespace tk
