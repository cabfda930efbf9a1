// Fails a test that hangs instead of letting it block the run: a thread test that deadlocks
// aborts with a message after the deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds deadline = std::chrono::seconds(60))
        : thread_([this, deadline] {
              std::unique_lock guard(lock_);
              if (!done_.wait_for(guard, deadline, [this] { return finished_; })) {
                  std::fprintf(stderr, "watchdog: the test hung\n");
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard guard(lock_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};
