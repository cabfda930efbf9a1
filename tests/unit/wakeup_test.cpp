// The main thread's wake-up machine, stepped by hand: every row of its transition table, and the
// interleavings that lost wake-ups before, on one thread with a clock and a message queue that
// the test owns. Nothing here sleeps or races.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "case_label.h"
#include "toolkit/handover_policy.h"
#include "toolkit/wakeup.h"

namespace {

using tk::MainThreadPlace;
using namespace std::chrono_literals;

// The machine's world: a clock that moves only when told, "items queued" as a flag, and posts
// that are counted, refused or held as a row asks.
struct Rig final : tk::WakeUpPort {
    std::int64_t now = 1'000'000;
    bool queued = false;
    int refuse = 0;        // the next that many posts of either kind are refused
    int posts = 0;         // accepted Post calls
    int laterPosts = 0;    // accepted PostLater calls
    int refused = 0;
    std::function<void()> duringPost;  // runs inside the next Post, before it is accepted
    std::function<void()> afterLook;   // runs once, right after the next look at the queue
    std::uint64_t tickets = 0;         // items queued so far
    std::uint64_t taken = 0;           // the ticket of the item the main thread took last
    tk::WakeUp machine{*this};

    std::int64_t NowMicroseconds() override { return now; }
    bool ItemsQueued() override
    {
        const bool was = queued;
        if (auto after = std::exchange(afterLook, nullptr)) after();
        return was;
    }
    bool ItemTaken(std::uint64_t ticket) override { return taken >= ticket; }
    bool Post() override
    {
        if (auto during = std::exchange(duringPost, nullptr)) during();
        return Accept(posts);
    }
    bool PostLater() override { return Accept(laterPosts); }

    bool Accept(int& count)
    {
        if (refuse > 0) {
            --refuse;
            ++refused;
            return false;
        }
        ++count;
        return true;
    }
    void Pass(std::chrono::microseconds time) { now += time.count(); }
    // A worker queues an item.
    bool Queue()
    {
        queued = true;
        return machine.Queued(++tickets);
    }
    // A worker pushes an item; the main thread takes it before the worker tells the machine.
    bool QueueTakenAtOnce(MainThreadPlace runsItAt)
    {
        ++tickets;
        taken = tickets;
        machine.Arrive(runsItAt);
        return machine.Queued(tickets);
    }
};

struct Row {
    std::string label;
    std::function<void(Rig&)> steps;
    int posts;       // accepted wake-up messages in all
    int laterPosts;  // accepted "later" ones
    bool claimHeld;  // at the end
};

// Named, not dumped as bytes, in the test list.
void PrintTo(const Row& row, std::ostream* os) { *os << row.label; }

class WakeUpMachine : public ::testing::TestWithParam<Row> {};

TEST_P(WakeUpMachine, StepsAsItsTableSays)
{
    Rig rig;
    GetParam().steps(rig);
    EXPECT_EQ(rig.posts, GetParam().posts) << "wake-up messages posted";
    EXPECT_EQ(rig.laterPosts, GetParam().laterPosts) << "wake-ups posted for later";
    EXPECT_EQ(rig.machine.ClaimHeld(), GetParam().claimHeld) << "the claim at the end";
}

const auto kExpiry = std::chrono::duration_cast<std::chrono::microseconds>(tk::policy::kClaimExpiry);

INSTANTIATE_TEST_SUITE_P(
    Transitions, WakeUpMachine,
    ::testing::Values(
        // --- A worker queues
        Row{"PresentAtTheTopOfTheLoopNoMessage", [](Rig& r) { EXPECT_TRUE(r.Queue()); }, 0, 0, false},
        Row{"PresentWhileServingNoMessage",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Serving);
                r.Queue();
                r.Queue();
            },
            0, 0, false},
        Row{"PresentWhileWaitingForAThreadTheWordIsBumped",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Waiting);
                const std::uint32_t seen = r.machine.Word();
                r.Queue();
                EXPECT_TRUE(r.machine.WordChangedSince(seen));
            },
            0, 0, false},
        Row{"AThreadEndingWakesAWaitingMainThreadThroughTheWord",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Waiting);
                const std::uint32_t seen = r.machine.Word();
                r.machine.Notify();  // the thread it waits for ended, or parked
                EXPECT_TRUE(r.machine.WordChangedSince(seen));
                EXPECT_TRUE(r.machine.Present());
            },
            0, 0, false},
        Row{"AsleepOneMessageForManyItems",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Asleep);
                r.Queue();
                r.Queue();
                r.Queue();
            },
            1, 0, true},
        Row{"InTheLibrarysBoxOneMessage",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Modal);
                r.Queue();
            },
            1, 0, true},
        Row{"InACallbackFromTheLoopOneMessage",
            [](Rig& r) {
                r.machine.CallbackEntered();
                r.Queue();
            },
            1, 0, true},
        Row{"InACallbackOfTheBurstsPaintNoMessage",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Serving);
                r.machine.CallbackEntered();
                r.Queue();
            },
            0, 0, false},
        Row{"WhileAStepRunsOneMessage",  // the step may open any loop of its own
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Serving);
                r.machine.Arrive(MainThreadPlace::Step);
                r.Queue();
                r.Queue();
            },
            1, 0, true},
        Row{"AwayRunningTheItemJustQueuedNoMessage",  // it comes back to the queue by itself
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Serving);
                EXPECT_TRUE(r.QueueTakenAtOnce(MainThreadPlace::Step));
                EXPECT_FALSE(r.machine.Present());
            },
            0, 0, false},
        Row{"AwayRunningAnEarlierItemTheNextOnePosts",  // that step may have opened a loop
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Serving);
                r.QueueTakenAtOnce(MainThreadPlace::Step);
                r.Queue();  // another worker's, still in the queue
            },
            1, 0, true},
        Row{"EveryQueuedItemBumpsTheWordWhereverTheMainThreadIs",
            [](Rig& r) {
                for (const MainThreadPlace place : {MainThreadPlace::Loop, MainThreadPlace::Serving, MainThreadPlace::Step,
                                                    MainThreadPlace::Modal, MainThreadPlace::Asleep, MainThreadPlace::Waiting}) {
                    const auto outer = r.machine.Arrive(place);
                    const std::uint32_t seen = r.machine.Word();
                    r.Queue();
                    EXPECT_TRUE(r.machine.WordChangedSince(seen)) << static_cast<int>(place);
                    r.machine.Return(outer);
                }
                r.machine.Arrived();
            },
            1, 0, false},
        Row{"RefusedPostReleasesTheClaimAndTheNextPosts",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Asleep);
                r.refuse = 1;
                EXPECT_FALSE(r.Queue()) << "the refused worker is told, to check again soon";
                EXPECT_FALSE(r.machine.ClaimHeld());
                EXPECT_TRUE(r.Queue());
            },
            1, 0, true},
        // --- The main thread moves
        Row{"GoingAwayWithItemsQueuedPostsForThem",
            [](Rig& r) {
                r.Queue();  // at the top of the loop: no message
                r.machine.CallbackEntered();
            },
            1, 0, true},
        Row{"GoingAwayWithNothingQueuedPostsNothing", [](Rig& r) { r.machine.CallbackEntered(); }, 0, 0, false},
        Row{"GoingToSleepWithItemsQueuedPostsNothing",  // the sleeper looks at the queue itself
            [](Rig& r) {
                r.Queue();
                r.machine.Arrive(MainThreadPlace::Asleep);
            },
            0, 0, false},
        Row{"EnteringAStepWithOthersQueuedPostsForThem",
            [](Rig& r) {
                const auto serving = r.machine.Arrive(MainThreadPlace::Serving);
                r.Queue();
                const auto step = r.machine.Arrive(MainThreadPlace::Step);
                r.machine.Return(step);
                r.machine.Return(serving);
            },
            1, 0, true},
        Row{"TheMainThreadsOwnPostRefusedAWorkersCheckPosts",
            [](Rig& r) {
                r.Queue();
                r.refuse = 1;
                r.machine.CallbackEntered();
                EXPECT_FALSE(r.machine.ClaimHeld());
                r.machine.Check();
            },
            1, 0, true},
        Row{"ComingBackPresentLeavesTheClaimUntilItsMessageArrives",
            [](Rig& r) {
                r.machine.CallbackEntered();
                r.Queue();
                r.machine.CallbackLeft();
                EXPECT_TRUE(r.machine.Present());
                EXPECT_TRUE(r.machine.ClaimHeld());
                r.machine.Arrived();
            },
            1, 0, false},
        // --- Its message arrives, or does not
        Row{"ArrivedInTheOwnLoopTheNextWorkerPostsAgain",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Asleep);
                r.Queue();
                r.machine.Arrived();
                r.Queue();
            },
            2, 0, true},
        Row{"RemovedUnseenACheckBeforeTheExpiryWaits",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Asleep);
                r.Queue();  // its message is taken away by somebody else's PeekMessage
                r.Pass(kExpiry / 2);
                r.machine.Check();
            },
            1, 0, true},
        Row{"RemovedUnseenACheckAfterTheExpiryPostsAgain",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Asleep);
                r.Queue();
                r.Pass(kExpiry);
                r.machine.Check();
            },
            2, 0, true},
        Row{"ACheckWithNothingQueuedPostsNothing",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Asleep);
                r.Pass(kExpiry * 3);
                r.machine.Check();
            },
            0, 0, false},
        Row{"AClaimerThatStallsIsTakenOverOnceItsClaimExpires",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Asleep);
                // Worker A claims; before its post goes out, B queues (nothing: the claim is
                // live), time passes, B checks (A's claim has expired: B posts).
                r.duringPost = [&r] {
                    r.duringPost = nullptr;
                    r.Queue();
                    EXPECT_EQ(r.posts, 0);
                    r.Pass(kExpiry);
                    r.machine.Check();
                    EXPECT_EQ(r.posts, 1) << "B did not take over the stalled claim";
                };
                r.Queue();
            },
            2, 0, true},
        Row{"ArrivedReleasesAClaimAWorkerHasJustTakenOverTheNextPostsAgain",  // extra posts only
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Asleep);
                r.Queue();
                r.Pass(kExpiry);
                r.machine.Check();  // the first message seemed lost: a worker takes over, posts
                r.machine.Arrived();  // the first arrives after all, and releases the new claim
                EXPECT_FALSE(r.machine.ClaimHeld());
                r.Queue();
            },
            3, 0, true},
        Row{"ARefusedPostReleasesAClaimTakenOverMeanwhileTheNextPosts",  // extra posts only
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Asleep);
                // Worker A's post is refused, but only after B, seeing A's claim expired, took it
                // over and posted: A's refusal releases B's claim.
                r.duringPost = [&r] {
                    r.Pass(kExpiry);
                    r.machine.Check();
                    r.refuse = 1;
                };
                r.Queue();
                EXPECT_FALSE(r.machine.ClaimHeld());
                r.machine.Check();
            },
            2, 0, true},
        // --- A foreign loop delivers it
        Row{"DeliveredElsewhereWithNoClaimHeldTheMainThreadTakesOneForItsBurst",
            [](Rig& r) {
                r.machine.CallbackEntered();
                r.Queue();
                r.machine.Arrived();  // an earlier message released it; this one came along
                EXPECT_FALSE(r.machine.ClaimHeld());
                r.machine.DeliveredElsewhere([&r] {
                    EXPECT_TRUE(r.machine.ClaimHeld());
                    r.Queue();  // present while the burst serves: no message
                    r.queued = false;
                });
                EXPECT_FALSE(r.machine.ClaimHeld());
            },
            1, 0, false},
        Row{"AfterAForeignBurstWithNothingLeftAnItemQueuedSinceIsPostedFor",
            [](Rig& r) {
                r.machine.CallbackEntered();
                r.Queue();
                // The burst leaves nothing. The main thread looks as it goes back into that loop,
                // and looks once more before it lets the claim go; right after that look a
                // worker, seeing the claim still held, queues without a message. The main
                // thread releases, looks again and posts for it.
                r.machine.DeliveredElsewhere([&r] {
                    r.queued = false;
                    r.afterLook = [&r] {  // the look on the way back
                        r.afterLook = [&r] {
                            r.queued = true;
                            EXPECT_TRUE(r.machine.Queued(++r.tickets));
                            EXPECT_EQ(r.posts, 1) << "the worker posted under the burst's claim";
                        };
                    };
                });
            },
            2, 0, true},
        Row{"DeliveredElsewhereAndAllServedNothingMore",
            [](Rig& r) {
                r.machine.CallbackEntered();  // a window being moved runs its loop in here
                r.Queue();
                r.machine.DeliveredElsewhere([&r] {
                    EXPECT_EQ(r.machine.Place(), MainThreadPlace::Serving);
                    r.queued = false;
                });
            },
            1, 0, false},
        Row{"DeliveredElsewhereWithItemsLeftAsksForLater",
            [](Rig& r) {
                r.machine.CallbackEntered();
                r.Queue();
                r.machine.DeliveredElsewhere([&r] {
                    r.Queue();  // queued while the burst serves: present, no message
                    EXPECT_EQ(r.posts, 1);
                });
                EXPECT_EQ(r.machine.Place(), MainThreadPlace::Loop);
            },
            1, 1, true},
        Row{"DeliveredElsewhereTheBurstsStepsPostNothing",  // that loop would take them before input
            [](Rig& r) {
                r.machine.CallbackEntered();
                r.Queue();
                r.machine.DeliveredElsewhere([&r] {
                    const auto step = r.machine.Arrive(MainThreadPlace::Step);
                    r.Queue();
                    r.machine.Return(step);
                });
            },
            1, 1, true},
        Row{"AStepOfThatBurstOpensALoopOfItsOwnTheExpiredClaimIsTakenOver",
            [](Rig& r) {
                r.machine.CallbackEntered();
                r.Queue();
                r.machine.DeliveredElsewhere([&r] {
                    const auto step = r.machine.Arrive(MainThreadPlace::Step);  // its own box, say
                    r.Queue();
                    r.Pass(kExpiry);
                    r.machine.Check();  // a blocked worker
                    r.machine.Return(step);
                });
            },
            2, 1, true},
        Row{"DeliveredElsewhereTheLaterOneRefusedAWorkersCheckPosts",
            [](Rig& r) {
                r.machine.CallbackEntered();
                r.Queue();
                r.refuse = 1;
                r.machine.DeliveredElsewhere([] {});
                EXPECT_FALSE(r.machine.ClaimHeld());
                r.machine.Check();
            },
            2, 0, true},
        Row{"DeliveredInsideAStepThatOpenedABox",
            [](Rig& r) {
                r.machine.Arrive(MainThreadPlace::Serving);
                r.machine.Arrive(MainThreadPlace::Step);  // the step shows the system's box
                r.Queue();
                r.machine.DeliveredElsewhere([&r] { r.queued = false; });
                EXPECT_EQ(r.machine.Place(), MainThreadPlace::Step);
                EXPECT_FALSE(r.machine.Present());
                r.Queue();
            },
            2, 0, true}),
    CaseLabel<Row>);

// Every way a wake-up can be lost is made good within the stated bound: a blocked worker checks
// first after twice its last wait, but never later than the longest interval, and then at least
// that often; a claim lives at most its expiry.
TEST(WakeUpBounds, EveryCheckComesWithinTheLongestInterval)
{
    using tk::policy::Clock;
    const Clock::duration lastWaits[] = {0us, 30us, 40ms, 700ms, 3s, 10s, 3600s};
    for (const Clock::duration lastWait : lastWaits) {
        Clock::duration check = tk::policy::FirstWakeCheck(lastWait);
        EXPECT_GE(check, tk::policy::kWakeCheck);
        EXPECT_LE(check, tk::policy::kWakeCheckLongest) << "first check after a last wait of "
                                                         << std::chrono::duration<double>(lastWait).count() << " s";
        for (int i = 0; i < 40; ++i) {
            check = tk::policy::NextWakeCheck(check);
            ASSERT_LE(check, tk::policy::kWakeCheckLongest);
        }
    }
    EXPECT_LE(tk::policy::kClaimExpiry, tk::policy::kWakeCheck) << "a claim outlives the first check";
    EXPECT_EQ(tk::policy::kLostWakeUpBound, tk::policy::kWakeCheckLongest + tk::policy::kClaimExpiry);
}

}  // namespace
