// The live frame grid: which frame is due, how long to wait, counter to stream time.
#include <gtest/gtest.h>

#include "media/live_pacing.h"

using namespace qvx;

namespace {

TEST(LivePacing, FrameIndexKeepsThePlanOrSkipsPassedPeriods)
{
    struct Case {
        int64_t planned, now, length, expected;
    } cases[] = {
        {0, -5000, 400000, 0},      // before stream time 0 (a clock's tStart ahead)
        {0, 0, 400000, 0},          // frame 0 is due at once
        {3, 1199999, 400000, 3},    // still in frame 2's period: frame 3 waits
        {3, 1200000, 400000, 3},    // frame 3's start
        {3, 1600000, 400000, 4},    // frame 3's period is over: it is dropped
        {3, 40000000, 400000, 100}, // a long stall drops every period it covered
        {7, 0, 400000, 7},          // never goes back
        {2, 900000, 0, 2},          // no frame length: the plan stands
    };
    for (const Case &c : cases)
        EXPECT_EQ(LiveFrameIndex(c.planned, c.now, c.length), c.expected) << c.planned << " at " << c.now;
}

TEST(LivePacing, WaitRoundsUpAndIsCapped)
{
    EXPECT_EQ(LiveWaitMilliseconds(100, 200, 50), 0u);
    EXPECT_EQ(LiveWaitMilliseconds(200, 200, 50), 0u);
    EXPECT_EQ(LiveWaitMilliseconds(10001, 0, 50), 2u);  // 1.0001 ms: never early
    EXPECT_EQ(LiveWaitMilliseconds(10000, 0, 50), 1u);
    EXPECT_EQ(LiveWaitMilliseconds(400000000, 0, 50), 50u);
}

TEST(LivePacing, CounterToStreamTimeIsExactAndDoesNotOverflow)
{
    EXPECT_EQ(CounterToStreamTime(1000, 1000, 3579545), 0);
    EXPECT_EQ(CounterToStreamTime(3579545 + 5, 5, 3579545), 10000000);
    EXPECT_EQ(CounterToStreamTime(1500, 1000, 1000), 5000000);
    // A day at a 10 MHz counter: the product ticks * 10^7 alone would overflow.
    const int64_t day = 86400LL * 10000000;
    EXPECT_EQ(CounterToStreamTime(day + 123, 123, 10000000), day);
    EXPECT_EQ(CounterToStreamTime(5, 0, 0), 0);
}

}  // namespace
