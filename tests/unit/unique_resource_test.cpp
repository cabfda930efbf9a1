// The one owner template both back ends build their handles' owners on: a resource is released
// exactly once, by whoever owns it last, and an empty owner releases nothing.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "toolkit/unique_resource.h"

namespace {

// A resource numbered as a platform's handles are, whose empty value is -1 (as Windows'
// INVALID_HANDLE_VALUE), so that 0, a null handle elsewhere, is a resource like any other here.
// Every release is written down.
std::vector<int>& Released()
{
    static std::vector<int> released;
    return released;
}
struct FakeTraits {
    using Type = int;
    static constexpr Type Empty() noexcept { return -1; }
    static void Release(Type value) noexcept { Released().push_back(value); }
};
using UniqueFake = tk::Unique<FakeTraits>;

// The default empty value, T{}, through ReleasedWith.
void ReleasePointer(int* pointer)
{
    Released().push_back(*pointer);
}
using UniquePointer = tk::Unique<tk::ReleasedWith<int*, &ReleasePointer>>;

// Never copied: two owners of one resource would release it twice.
static_assert(!std::is_copy_constructible_v<UniqueFake> && !std::is_copy_assignable_v<UniqueFake>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFake> && std::is_nothrow_move_assignable_v<UniqueFake>);

class UniqueResource : public ::testing::Test {
protected:
    void SetUp() override { Released().clear(); }
};

TEST_F(UniqueResource, IsReleasedOnceWhenItsOwnerGoes)
{
    {
        const UniqueFake zero(0);
        const UniqueFake seven(7);
        EXPECT_TRUE(zero) << "0 is a resource where the empty value is -1";
        EXPECT_EQ(seven.get(), 7);
        EXPECT_TRUE(Released().empty());
    }
    EXPECT_EQ(Released(), (std::vector<int>{7, 0}));
}

TEST_F(UniqueResource, AnEmptyOwnerReleasesNothing)
{
    {
        const UniqueFake byDefault;
        const UniqueFake givenEmpty(FakeTraits::Empty());
        const UniquePointer nullPointer;
        EXPECT_FALSE(byDefault);
        EXPECT_EQ(byDefault.get(), -1);
        EXPECT_FALSE(givenEmpty);
        EXPECT_FALSE(nullPointer);
        EXPECT_EQ(nullPointer.get(), nullptr);
    }
    EXPECT_TRUE(Released().empty());
}

TEST_F(UniqueResource, AMoveTakesTheResourceAlongAndLeavesTheSourceEmpty)
{
    {
        UniqueFake first(3);
        UniqueFake second(std::move(first));
        EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from owner is empty
        EXPECT_EQ(second.get(), 3);

        UniqueFake third(4);
        third = std::move(second);
        EXPECT_EQ(Released(), (std::vector<int>{4})) << "what the target owned goes at once";
        EXPECT_EQ(third.get(), 3);
        EXPECT_FALSE(second);  // NOLINT(bugprone-use-after-move)

        UniqueFake& alias = third;
        third = std::move(alias);
        EXPECT_EQ(third.get(), 3) << "moved into itself it keeps its resource";
        EXPECT_EQ(Released(), (std::vector<int>{4}));
    }
    EXPECT_EQ(Released(), (std::vector<int>{4, 3}));
}

TEST_F(UniqueResource, ResetReleasesWhatWasOwnedAndTakesTheNewOne)
{
    UniqueFake owner(1);
    owner.reset(2);
    EXPECT_EQ(Released(), (std::vector<int>{1}));
    EXPECT_EQ(owner.get(), 2);

    owner.reset(2);
    EXPECT_EQ(Released(), (std::vector<int>{1})) << "the same resource again is not released under its owner";

    owner.reset();
    EXPECT_EQ(Released(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(owner);
    owner.reset();
    EXPECT_EQ(Released(), (std::vector<int>{1, 2})) << "an empty owner has nothing to release";
}

TEST_F(UniqueResource, ReleaseGivesTheResourceUpUnreleased)
{
    int value = 9;
    {
        UniquePointer owner(&value);
        EXPECT_EQ(owner.release(), &value);
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(Released().empty());
    {
        const UniquePointer owner(&value);
    }
    EXPECT_EQ(Released(), (std::vector<int>{9}));
}

}  // namespace
