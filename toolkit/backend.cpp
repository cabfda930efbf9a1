#include "toolkit/backend.h"

#include <atomic>

namespace tk {

namespace {
std::atomic<Backend*> installed{nullptr};
}

Backend& GetBackend()
{
    if (Backend* backend = installed.load(std::memory_order_acquire)) return *backend;
    return PlatformBackend();
}

void SetBackend(Backend* backend)
{
    installed.store(backend, std::memory_order_release);
}

}  // namespace tk
