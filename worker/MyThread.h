// MyThread: the worker that counts to 65535 and has the main thread show every count.
#pragma once

#include <cstdint>

#include "toolkit/thread.h"

class MyThread : public tk::TThread {
public:
    using tk::TThread::TThread;

    std::int32_t Counter = 0;

protected:
    void Execute() override;

private:
    void ShowCounter();
};
