// The live frame grid: which frame is due, how long to wait, counter to stream time;
// and the pacing of live frames, driven by a simulated sender and camera (no clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

TEST(LivePacing, NewFrameEarliestAndRepeatDue)
{
    const int64_t L = 400000;
    struct Case {
        const char *what;
        LivePace pace;
        int64_t earliest, due;
    } cases[] = {
        {"nothing sent yet: at once", {}, 0, 0},
        {"after a new frame on time", {true, true, 10 * L, 11 * L}, 10 * L + L / 2, 11 * L + L / 2},
        {"after a repeat", {true, false, 10 * L, 11 * L}, 10 * L + L / 2, 11 * L},
        {"a sample a period ahead of the rate", {true, true, 10 * L, 12 * L}, 11 * L, 11 * L + L / 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LiveNewFrameEarliest(c.pace, L), c.earliest) << c.what;
        EXPECT_EQ(LiveRepeatDue(c.pace, L), c.due) << c.what;
    }
    // The rate re-anchors on a late sample and advances by a period from an early one.
    LivePace pace;
    LiveSent(&pace, 5 * L, L, true);
    EXPECT_EQ(pace.credit, 6 * L);
    LiveSent(&pace, 5 * L + L / 2, L, true);
    EXPECT_EQ(pace.credit, 7 * L);
    LiveSent(&pace, 9 * L, L, false);
    EXPECT_EQ(pace.credit, 10 * L);
    // Pictures after a live sample: the first grid start half a period on.
    EXPECT_EQ(LiveGridIndexAfter(pace, L), 10);
    LiveSent(&pace, 9 * L + L / 2 + 1, L, true);
    EXPECT_EQ(LiveGridIndexAfter(pace, L), 11);
    EXPECT_EQ(LiveGridIndexAfter(LivePace(), L), 0);
}

// A camera that follows the pacing rule against a sender whose frame k is ready at
// ready[k] (lossless: not before the camera took frame k - 1). Runs until time end.
struct Sample {
    int64_t at;
    int frame;  // -1: nothing live yet
    bool isNew;
};

std::vector<Sample> Simulate(const std::vector<int64_t> &schedule, int64_t L, int64_t end, bool lossless,
                             int64_t lateTakeAt = -1)
{
    std::vector<Sample> samples;
    std::vector<int64_t> ready(schedule);
    LivePace pace;
    int64_t t = 0;
    int taken = -1;
    bool lateDone = false;
    while (t < end) {
        t = std::max(t, LiveNewFrameEarliest(pace, L));
        if (lossless && taken + 1 < static_cast<int>(ready.size()))
            ready[taken + 1] = std::max(schedule[taken + 1], samples.empty() ? 0 : samples.back().at);
        int frame = taken;
        for (int k = taken + 1; k < static_cast<int>(ready.size()) && ready[k] <= t; ++k) {
            frame = k;
            if (lossless)
                break;  // the frame after the last taken
        }
        if (frame == taken) {
            // Nothing new: woken by the next frame or the repeat, whichever comes first.
            const int64_t due = LiveRepeatDue(pace, L);
            const int64_t arrives = taken + 1 < static_cast<int>(ready.size()) ? ready[taken + 1] : end;
            if (arrives < due && arrives > t) {
                t = arrives;
                continue;
            }
            t = std::max(t, due);
            if (t >= end)
                break;
        }
        if (!lateDone && lateTakeAt >= 0 && t >= lateTakeAt && frame != taken) {
            lateDone = true;  // the streaming thread was held up a period
            t += L;
            continue;
        }
        const bool isNew = frame != taken;
        samples.push_back({t, frame, isNew});
        LiveSent(&pace, t, L, isNew);
        taken = frame;
    }
    return samples;
}

void ExpectStampsApart(const std::vector<Sample> &samples, int64_t L, const char *what)
{
    for (size_t i = 1; i < samples.size(); ++i)
        ASSERT_GE(samples[i].at - samples[i - 1].at, L / 2) << what << " at sample " << i;
}

TEST(LivePacing, FramesLeaveOnArrivalAtEveryPhaseWithoutLossOrRepeat)
{
    const int64_t L = 333333;  // 30 fps
    struct Case {
        const char *what;
        int64_t interval;  // of the sender
        int64_t jitter;    // alternately late and early by this much
        bool lossless;
    } cases[] = {
        {"at the rate", L, 0, false},
        {"one frame slower over 3 s: every phase", L * 90 / 89, 0, false},
        {"one frame slower, jittered a sixth of a period", L * 90 / 89, L / 6, false},
        {"one frame slower, lossless", L * 90 / 89, L / 6, true},
    };
    for (const Case &c : cases) {
        std::vector<int64_t> schedule;
        for (int k = 0; k < 89; ++k)
            schedule.push_back(L / 2 + L / 3 + k * c.interval + (k % 2 ? c.jitter : -c.jitter));
        const std::vector<Sample> samples = Simulate(schedule, L, schedule.back() + L / 2, c.lossless);
        ExpectStampsApart(samples, L, c.what);
        int expected = 0;
        for (const Sample &s : samples) {
            if (s.frame < 0 || !s.isNew)
                continue;
            ASSERT_EQ(s.frame, expected) << c.what << ": a frame lost";
            EXPECT_EQ(s.at, schedule[s.frame]) << c.what << ": frame " << s.frame << " waited";
            ++expected;
        }
        EXPECT_EQ(expected, 89) << c.what;
        for (const Sample &s : samples)
            EXPECT_TRUE(s.isNew || s.frame < 0) << c.what << ": frame " << s.frame << " shown twice";
    }
}

TEST(LivePacing, FasterSenderGetsTheCameraRateAndSilenceRepeatsAtIt)
{
    const int64_t L = 166667;  // 60 fps
    std::vector<int64_t> schedule;
    for (int k = 0; k < 300; ++k)
        schedule.push_back(k * L * 2 / 3);  // 90 fps for 2 s
    const int64_t end = schedule.back() + 10 * L;  // then nothing for ten periods
    const std::vector<Sample> samples = Simulate(schedule, L, end, false);
    ExpectStampsApart(samples, L, "faster sender");
    // Never more than one sample ahead of the rate, so the rate holds over the run.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_LE(static_cast<int64_t>(i), samples[i].at / L + 1) << "sample " << i;
    int repeats = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].at <= schedule.back()) {
            EXPECT_TRUE(samples[i].isNew);
            EXPECT_GE(samples[i].frame, samples[i - 1].frame);
            // The newest frame at the time it leaves.
            const int newest =
                static_cast<int>(std::upper_bound(schedule.begin(), schedule.end(), samples[i].at) - schedule.begin()) - 1;
            EXPECT_EQ(samples[i].frame, newest) << "sample " << i;
        } else if (!samples[i].isNew) {
            ++repeats;
            const int64_t gap = samples[i].at - samples[i - 1].at;
            EXPECT_EQ(gap, samples[i - 1].isNew ? L + L / 2 : L);
        }
    }
    EXPECT_GE(repeats, 8);
    EXPECT_EQ(samples.back().frame, 299);
}

TEST(LivePacing, LosslessLateTakeCostsOnePeriodOnce)
{
    const int64_t L = 333333;
    std::vector<int64_t> schedule;
    for (int k = 0; k < 60; ++k)
        schedule.push_back(L / 4 + k * L);
    const std::vector<Sample> samples = Simulate(schedule, L, schedule.back() + L / 2, true, 10 * L);
    ExpectStampsApart(samples, L, "lossless");
    int expected = 0;
    int delayed = 0;
    for (const Sample &s : samples) {
        if (s.frame < 0)
            continue;
        ASSERT_TRUE(s.isNew) << "frame " << s.frame << " shown twice";
        ASSERT_EQ(s.frame, expected++);
        if (s.at > schedule[s.frame]) {
            ++delayed;
            EXPECT_LE(s.at - schedule[s.frame], L) << "frame " << s.frame;
        }
    }
    EXPECT_EQ(expected, 60);
    // The held frame and the next one or two; from then on each leaves as it comes.
    EXPECT_GE(delayed, 1);
    EXPECT_LE(delayed, 3);
}

}  // namespace
