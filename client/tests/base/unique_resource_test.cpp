#include "base/unique_resource.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace wrenholm {
namespace {

// A resource that records what was given back; 0 means none, as a null handle does.
std::vector<int>& given_back() {
    static std::vector<int> log;
    return log;
}

struct CountedTraits {
    using Value = int;
    static constexpr int none = 0;
    static bool valid(int value) { return value > 0; }
    static void close(int value) { given_back().push_back(value); }
};
using Counted = UniqueResource<CountedTraits>;

TEST(UniqueResource, GivesEachResourceBackOnce) {
    given_back().clear();
    {
        Counted first(1);
        Counted second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), 1);
        Counted third(3);
        third = std::move(second);  // 3 goes back, 1 moves over
        EXPECT_EQ(given_back(), std::vector<int>{3});
        third.reset(4);  // 1 goes back
        const int kept = Counted(5).release();
        EXPECT_EQ(kept, 5);
        Counted invalid(-1);  // not valid: never given back
        EXPECT_FALSE(invalid.valid());
    }
    EXPECT_EQ(given_back(), (std::vector<int>{3, 1, 4}));
}

}  // namespace
}  // namespace wrenholm
