#pragma once
// The frame grid of a live source: frame n covers stream time [n * length,
// (n + 1) * length) and is sent once its start has come. Platform-free, so the
// arithmetic is tested without a clock.
#include <cstdint>

namespace qvx {

// The index of the next frame to send, given the one planned and the stream time
// now. A host slower than the rate has let whole frame periods pass: those frames
// are dropped (the index jumps to the period that holds now), so a late source
// never catches up in a burst of frames stamped in the past.
inline int64_t LiveFrameIndex(int64_t planned, int64_t now, int64_t frameLength)
{
    if (frameLength <= 0)
        return planned;
    if (now >= 0 && now / frameLength > planned)
        return now / frameLength;
    return planned;
}

// Milliseconds to wait from now until due (both in 100-ns units), rounded up so a
// wake-up never comes early, and at most cap.
inline uint32_t LiveWaitMilliseconds(int64_t due, int64_t now, uint32_t cap)
{
    if (due <= now)
        return 0;
    const int64_t ms = (due - now + 9999) / 10000;
    return ms > static_cast<int64_t>(cap) ? cap : static_cast<uint32_t>(ms);
}

// Stream time of a steady counter reading: ticks since the run began, in 100-ns
// units, without overflow for any run shorter than centuries.
inline int64_t CounterToStreamTime(int64_t ticks, int64_t ticksAtStart, int64_t frequency)
{
    if (frequency <= 0)
        return 0;
    const int64_t elapsed = ticks - ticksAtStart;
    const int64_t seconds = elapsed / frequency;
    const int64_t rest = elapsed % frequency;
    return seconds * 10000000 + rest * 10000000 / frequency;
}

// Live frames leave as they come, within the camera's rate. The rule, per sample:
//   - a new frame may leave once half a period has passed since the last sample and
//     the rate's credit allows it: a sample may be at most one period ahead of a
//     steady grid that re-anchors on every late sample (a one-sample burst). So a
//     sender no faster than the camera has each frame out on arrival; a faster one
//     gets the camera's own rate with its newest frame; and after one late sample
//     (a lossless frame held a period) the next two leave half a period apart and the
//     delay is gone.
//   - with no new frame, the last one repeats a period and a half after a new one
//     (half a period of grace, so a sender at the camera's rate whose frame is a
//     little late is not shown twice) and a period after a repeat.
//   - samples are stamped with the stream time at which they leave: stamps never go
//     backwards and are never closer than half a period.
// Pictures and the placeholder keep the steady grid of LiveFrameIndex, starting at
// LiveGridIndexAfter so they never come closer to a live sample than half a period.
struct LivePace {
    bool started = false;
    bool lastNew = false;  // the last sample was a new live frame
    int64_t last = 0;      // stream time of the last sample
    int64_t credit = 0;    // where the steady grid's next sample would be
};

inline int64_t LiveNewFrameEarliest(const LivePace &pace, int64_t length)
{
    if (!pace.started || length <= 0)
        return 0;
    const int64_t gap = pace.last + length / 2;
    const int64_t rate = pace.credit - length;
    return gap > rate ? gap : rate;
}

inline int64_t LiveRepeatDue(const LivePace &pace, int64_t length)
{
    if (!pace.started || length <= 0)
        return 0;
    return pace.last + length + (pace.lastNew ? length / 2 : 0);
}

inline void LiveSent(LivePace *pace, int64_t at, int64_t length, bool newFrame)
{
    const int64_t base = pace->started && pace->credit > at ? pace->credit : at;
    pace->started = true;
    pace->lastNew = newFrame;
    pace->last = at;
    pace->credit = base + (length > 0 ? length : 0);
}

// The first grid period whose start is at least half a period after the last sample.
inline int64_t LiveGridIndexAfter(const LivePace &pace, int64_t length)
{
    if (!pace.started || length <= 0)
        return 0;
    const int64_t from = pace.last + length / 2;
    return from <= 0 ? 0 : (from + length - 1) / length;
}

}  // namespace qvx
