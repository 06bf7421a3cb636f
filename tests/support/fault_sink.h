#pragma once
// A downstream filter that misbehaves on request, for the fault tests.
#include <windows.h>
#include <dshow.h>

#include <functional>

namespace reliability {

// A renderer with one input pin (video, RGB24 only), plain COM, sharing nothing with
// our base classes. It sends EC_COMPLETE for the end of stream as renderers do, and
// can refuse samples, fail them, or offer an allocator whose buffers are smaller
// than asked.
struct FaultSinkOptions {
    // Receive answers S_OK for the first `acceptCount` samples, then `refusal`.
    HRESULT refusal = S_OK;
    long acceptCount = 0;
    // GetAllocator offers an allocator that grants cbBuffer / shrinkBy (0: none offered,
    // VFW_E_NO_ALLOCATOR, the source brings its own).
    long shrinkBy = 0;
    // NotifyAllocator takes only the offered allocator (as hardware renderers do).
    bool onlyOwnAllocator = false;
    // The offered allocator's Commit succeeds this many times, then finds no memory
    // (-1: always succeeds).
    long commitsAllowed = -1;
    // Receive holds every sample until the sink is stopped or flushed (at most 10 s),
    // as a renderer waiting for its time does.
    bool holdSamples = false;
    // Run on the calling (the source's streaming) thread, with no lock held and the
    // sink kept alive across the call: inside Receive with the call's number (from 1),
    // and inside EndOfStream before the sink handles it.
    std::function<void(long receiveCall)> inReceive;
    std::function<void()> inEndOfStream;
};

struct FaultSinkLog {
    long receiveCalls = 0;
    long endOfStreamCalls = 0;
    long requestedBuffer = 0;  // cbBuffer the source asked of the offered allocator
    long grantedBuffer = 0;    // what that allocator granted
    long lastSampleSize = 0;   // IMediaSample::GetSize of the last sample received
    long lastActual = 0;       // its actual data length
    bool notifiedForeignAllocator = false;
    long heldNow = 0;  // Receive calls waiting at this moment
    long holdsTimedOut = 0;  // held samples that no stop or flush released
};

class FaultSink;
HRESULT CreateFaultSink(const FaultSinkOptions &options, FaultSink **sink);
IBaseFilter *AsFilter(FaultSink *sink);
FaultSinkLog SinkLog(FaultSink *sink);
ULONG ReleaseSink(FaultSink *sink);

}  // namespace reliability
