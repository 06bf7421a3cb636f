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

}  // namespace qvx
