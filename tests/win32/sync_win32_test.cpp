// The Windows back end's waiting primitives, run on the system (under Wine in the tests): the
// system's WaitOnAddress, which WaitOnWord and the rest use on Windows 8 and later, and the
// stand-in of Windows Vista and 7, through the same cases.
//
// Where a case must show that a thread is asleep, or stays asleep, it gives the thread a tenth of
// a second to get there: a slow machine can only make such a case pass without proving much,
// never fail it. A thread that hangs ends the program after a minute (Join).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/sync.h"
#include "toolkit/win32/sync_fallback.h"
#include "toolkit/win32/unique_handle.h"

namespace {

using Word = std::atomic<std::uint32_t>;
using tk::sys::win32::kWaitForever;

// One implementation of the address wait. `wait` has WaitOnAddress's contract (milliseconds,
// kWaitForever; false when the time ran out).
struct AddressWait {
    const char* name;
    bool (*wait)(Word& word, std::uint32_t expected, std::uint32_t milliseconds);
    void (*wakeOne)(Word& word);
    void (*wakeAll)(Word& word);
};

bool SystemWait(Word& word, std::uint32_t expected, std::uint32_t milliseconds)
{
    if (milliseconds == kWaitForever) {
        tk::sys::WaitOnWord(word, expected);
        return true;
    }
    return tk::sys::WaitOnWordFor(word, expected, milliseconds * 1000);
}

const AddressWait kSystem{"System", &SystemWait, &tk::sys::WakeOne, &tk::sys::WakeAll};
const AddressWait kStandIn{"StandIn", &tk::sys::win32::FallbackWait, &tk::sys::win32::FallbackWakeOne,
                           &tk::sys::win32::FallbackWakeAll};

constexpr DWORD kSettle = 100;     // ms for a thread to fall asleep, or to show it did not
constexpr DWORD kHung = 60 * 1000;  // ms after which a thread counts as hung

// A system thread running a function (this build's run-time has no std::thread).
class Thread {
public:
    explicit Thread(std::function<void()> body) : body_(std::make_unique<std::function<void()>>(std::move(body)))
    {
        handle_.reset(::CreateThread(nullptr, 0, &Run, body_.get(), 0, nullptr));
        if (!handle_) {
            std::fprintf(stderr, "CreateThread failed: %lu\n", ::GetLastError());
            std::abort();
        }
    }
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) = delete;
    HANDLE Handle() const { return handle_.get(); }

private:
    static DWORD WINAPI Run(void* body)
    {
        (*static_cast<std::function<void()>*>(body))();
        return 0;
    }
    std::unique_ptr<std::function<void()>> body_;
    tk::win32::UniqueKernelHandle handle_;
};

// Waits for the threads to end. A hung one would keep words on the test's stack in use: the
// program ends.
void Join(const std::vector<Thread>& threads)
{
    for (const Thread& thread : threads) {
        if (::WaitForSingleObject(thread.Handle(), kHung) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "a thread hung\n");
            std::fflush(stderr);
            ::ExitProcess(3);
        }
    }
}

// Until `condition` holds; the program ends if it does not within kHung.
void Await(const std::function<bool()>& condition)
{
    for (DWORD waited = 0; !condition(); waited += 1) {
        if (waited >= kHung) {
            std::fprintf(stderr, "a condition never came true\n");
            std::fflush(stderr);
            ::ExitProcess(3);
        }
        ::Sleep(1);
    }
}

// Words for the cases that need many: zeroed, with plenty of them in every bucket of the stand-in.
constexpr std::size_t kPoolSize = 4096;
Word* Pool()
{
    static Word pool[kPoolSize];
    for (Word& word : pool) word.store(0);
    return pool;
}

// `count` words of the pool that share the stand-in's bucket with `first`, `first` among them.
std::vector<Word*> WordsSharingBucketWith(Word& first, std::size_t count)
{
    using tk::sys::win32::FallbackBucket;
    std::vector<Word*> words{&first};
    Word* const pool = Pool();
    for (std::size_t i = 0; i < kPoolSize && words.size() < count; ++i)
        if (&pool[i] != &first && FallbackBucket(&pool[i]) == FallbackBucket(&first)) words.push_back(&pool[i]);
    return words;
}

class AddressWaitTest : public testing::TestWithParam<const AddressWait*> {
protected:
    const AddressWait& api = *GetParam();
};

TEST(AddressWait, SystemWaitOnAddressIsUsedHere)
{
    // Else both sets of cases below would test the stand-in.
    EXPECT_TRUE(tk::sys::win32::UsesSystemAddressWait())
        << "api-ms-win-core-synch-l1-2-0.dll or its functions were not found in the system folder";
}

TEST_P(AddressWaitTest, SleeperIsWokenWhenItsWordChanges)
{
    Word word{0};
    std::atomic<int> returns{0};
    std::atomic<bool> finished{false};
    std::vector<Thread> threads;
    threads.emplace_back([&] {
        while (word.load() == 0) {
            api.wait(word, 0, kWaitForever);
            ++returns;
        }
        finished = true;
    });
    ::Sleep(kSettle);
    EXPECT_EQ(returns.load(), 0) << "returned without a wake";
    EXPECT_FALSE(finished.load());
    word.store(1);
    api.wakeOne(word);
    Join(threads);
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(returns.load(), 1);
}

TEST_P(AddressWaitTest, TimedWaitEndsFalseAfterItsTime)
{
    Word word{7};
    EXPECT_FALSE(api.wait(word, 7, 0));   // a look: the word holds what was expected
    EXPECT_FALSE(api.wait(word, 7, 30));  // nobody changes or wakes it
    EXPECT_TRUE(api.wait(word, 8, 30));   // it does not hold 8: back at once
    EXPECT_EQ(word.load(), 7u);
}

TEST_P(AddressWaitTest, TimedOutSleeperLeavesNothingBehind)
{
    // A sleeper whose time ran out must be gone from the waiters of its word: the next WakeOne of
    // that word is for the sleeper that waits now.
    Word word{0};
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(api.wait(word, 0, 5));
    std::atomic<bool> woken{false};
    std::vector<Thread> threads;
    threads.emplace_back([&] {
        api.wait(word, 0, kWaitForever);
        woken = true;
    });
    ::Sleep(kSettle);
    EXPECT_FALSE(woken.load());
    api.wakeOne(word);
    Join(threads);
    EXPECT_TRUE(woken.load());
}

TEST_P(AddressWaitTest, WakeOfOneWordLeavesSleepersOfOtherWordsAsleep)
{
    // Every other word is woken, among them those that share the sleeper's bucket in the stand-in.
    Word* const pool = Pool();
    Word& mine = pool[0];
    ASSERT_GE(WordsSharingBucketWith(mine, 2).size(), 2u);
    std::atomic<int> returns{0};
    std::vector<Thread> threads;
    threads.emplace_back([&] {
        while (mine.load() == 0) {
            api.wait(mine, 0, kWaitForever);
            ++returns;
        }
    });
    ::Sleep(kSettle);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 1; i < kPoolSize; ++i) {
            pool[i].store(1);
            (i % 2 ? api.wakeAll : api.wakeOne)(pool[i]);
        }
    }
    ::Sleep(kSettle);
    EXPECT_EQ(returns.load(), 0) << "a wake of another word woke the sleeper";
    mine.store(1);
    api.wakeAll(mine);
    Join(threads);
    EXPECT_EQ(returns.load(), 1);
}

TEST_P(AddressWaitTest, WakeOneWakesOneOfTwoSleepers)
{
    Word word{0};
    std::atomic<int> asleep{0};
    std::atomic<int> returned{0};
    std::vector<Thread> threads;
    threads.reserve(2);
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            ++asleep;
            api.wait(word, 0, kWaitForever);  // the word never changes: only a wake ends this
            ++returned;
        });
    }
    Await([&] { return asleep.load() == 2; });
    ::Sleep(kSettle);
    api.wakeOne(word);
    Await([&] { return returned.load() >= 1; });
    ::Sleep(kSettle);
    EXPECT_EQ(returned.load(), 1) << "WakeOne woke both sleepers";
    api.wakeOne(word);
    Join(threads);
    EXPECT_EQ(returned.load(), 2);
}

TEST_P(AddressWaitTest, WakeAllWakesEverySleeperOfTheWord)
{
    Word word{0};
    constexpr int kSleepers = 6;
    std::atomic<int> asleep{0};
    std::atomic<int> returned{0};
    std::vector<Thread> threads;
    threads.reserve(kSleepers);
    for (int i = 0; i < kSleepers; ++i) {
        threads.emplace_back([&] {
            ++asleep;
            api.wait(word, 0, kWaitForever);
            ++returned;
        });
    }
    Await([&] { return asleep.load() == kSleepers; });
    ::Sleep(kSettle);
    api.wakeAll(word);
    Join(threads);
    EXPECT_EQ(returned.load(), kSleepers);
}

TEST_P(AddressWaitTest, ManyPairsPingPongOnNeighbouringWords)
{
    // Each pair passes its word back and forth with WakeOne: a wake that reaches the wrong word's
    // sleeper, or is lost, stops a pair for good. The words share one bucket in the stand-in.
    constexpr int kPairs = 8;
    constexpr std::uint32_t kRounds = 3000;
    Word* const pool = Pool();
    const std::vector<Word*> words = WordsSharingBucketWith(pool[0], kPairs);
    ASSERT_EQ(words.size(), std::size_t{kPairs});
    std::vector<Thread> threads;
    std::atomic<std::uint32_t> passes{0};
    for (int pair = 0; pair < kPairs; ++pair) {
        for (std::uint32_t side = 0; side < 2; ++side) {
            threads.emplace_back([&, pair, side] {
                Word& word = *words[pair];
                for (std::uint32_t round = 0; round < kRounds; ++round) {
                    const std::uint32_t mine = 2 * round + side;
                    for (std::uint32_t seen = word.load(); seen != mine; seen = word.load())
                        api.wait(word, seen, kWaitForever);
                    word.store(mine + 1);
                    api.wakeOne(word);
                    ++passes;
                }
            });
        }
    }
    Join(threads);
    EXPECT_EQ(passes.load(), kPairs * 2 * kRounds);
    for (const Word* word : words) EXPECT_EQ(word->load(), 2 * kRounds);
}

TEST_P(AddressWaitTest, RingOfThreadsTakesTurnsOnOneWord)
{
    // Every thread sleeps on the same word until it is its turn; WakeAll wakes them all.
    constexpr std::uint32_t kThreads = 6;
    constexpr std::uint32_t kRounds = 500;
    Word turn{0};
    std::vector<std::uint32_t> turnsTaken(kThreads, 0);
    std::atomic<bool> skipped{false};
    std::vector<Thread> threads;
    for (std::uint32_t self = 0; self < kThreads; ++self) {
        threads.emplace_back([&, self] {
            for (std::uint32_t round = 0; round < kRounds; ++round) {
                const std::uint32_t mine = round * kThreads + self;
                for (std::uint32_t seen = turn.load(); seen != mine; seen = turn.load()) {
                    if (seen > mine) {
                        skipped = true;  // a turn went by unseen: give up, and let the others on
                        turn.store(kThreads * kRounds);
                        api.wakeAll(turn);
                        return;
                    }
                    api.wait(turn, seen, kWaitForever);
                }
                ++turnsTaken[self];
                turn.store(mine + 1);
                api.wakeAll(turn);
            }
        });
    }
    Join(threads);
    EXPECT_FALSE(skipped.load()) << "a turn was skipped";
    EXPECT_EQ(turn.load(), kThreads * kRounds);
    for (std::uint32_t count : turnsTaken) EXPECT_EQ(count, kRounds);
}

TEST(AddressWait, MutexKeepsCountsExact)
{
    // The lock built on the system's wait, contended by many threads.
    tk::sys::Mutex mutex;
    long counter = 0;
    constexpr int kThreads = 8;
    constexpr int kIncrements = 20000;
    std::vector<Thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kIncrements; ++n) {
                mutex.lock();
                const long value = counter;
                if (n % 64 == 0) ::SwitchToThread();  // let others pile up on the lock
                counter = value + 1;
                mutex.unlock();
            }
        });
    }
    Join(threads);
    EXPECT_EQ(counter, long{kThreads} * kIncrements);
}

INSTANTIATE_TEST_SUITE_P(Both, AddressWaitTest, testing::Values(&kSystem, &kStandIn),
                         [](const testing::TestParamInfo<const AddressWait*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
