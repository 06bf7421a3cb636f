#pragma once
// CBmpPushPin: the filter's single output pin. It owns the streaming state: the
// frame format, the bitmap queue, time stamps and the frame counter, the file
// list and the feeder thread that plays it.
//
// Threads and locks:
// - Producers (application threads through QueueBitmap, the feeder thread) append
//   to the queue; the streaming thread (FillBuffer) takes from its head. Hand-over
//   is by polling: producers wait in 1 ms steps while more than 10 entries are
//   queued, the streaming thread pauses 2 ms at every attempt to take one.
// - m_csQueue guards the queue (and the frame size when discovery fixes it);
//   m_csStats guards m_llFramesDelivered; m_csAbort guards m_bAbortFeeder.
// - The graph-control thread calls Active/Inactive and RequestEndOfStream under
//   the filter lock. Lock order: filter lock, then m_csAbort or m_csQueue;
//   m_csQueue and m_csStats are never held together; the feeder never takes the
//   filter lock.
// - m_bStop and m_bLoop are flags read without a lock by the threads that poll them.
//
// Feeder lifetime: at most one feeder thread exists at a time. Ending a run
// (RequestEndOfStream, Inactive) sets the abort flag and keeps the thread's handle
// as "retired"; an aborted feeder queues nothing more (its wait for room and its
// append both look at the abort flag, the append under m_csQueue, so an entry is
// either flushed by Inactive or never queued) and ends after its current file.
// Active joins a retired feeder before it clears the flag and starts the next one,
// and the destructor aborts and joins any feeder, so no feeder outlives the pin or
// overlaps another. The feeder plays a copy of the file list taken by Active.
// It decodes nothing itself: a CBmpPushDecodeAhead decodes the files ahead on decoder
// threads that never touch the pin, and the feeder, the one in-order consumer, queues
// the pictures with QueuePixelBlock. The abort also signals m_hFeederAbortEvent, so a
// feeder waiting for a picture ends at once (it holds no pin lock while it waits); no
// state change and no release waits for a decode. A decoder busy when its feeder ends
// finishes that one file on its own, drops the picture and ends: it may outlive the
// pin by that decode, touching nothing of it.
#include <atomic>

#include "qvx_mfc_strings.h"
#include "platform/generic_list.h"
#include "platform/streams.h"
#include "platform/unique_handle.h"

// A queue entry: a BITMAP description whose bmBits owns a private copy of the
// pixels (top row first); a null bmBits marks the end of the stream.
typedef BITMAP QueuedBitmap;

class CBmpPushPin : public CSourceStream {
public:
    CBmpPushPin(HRESULT *phr, CSource *pFilter, LPCWSTR pObjectName, LPCWSTR pPinName);
    ~CBmpPushPin() override;

    // Producers. QueueBitmap copies the bitmap's pixels (or queues the end marker
    // for the handle value -1) and returns S_OK, S_FALSE, E_FAIL, E_OUTOFMEMORY or
    // VFW_E_INVALID_FILE_FORMAT; it waits while more than 10 entries are queued.
    HRESULT QueueBitmap(HBITMAP *phBitmap);
    void FlushQueue();
    BOOL HasQueuedBitmaps();

    // Ends the stream: aborts the feeder and sets the stop flag, under the filter lock.
    void RequestEndOfStream();

    // Fixes the frame size: configuration, else the newest queued bitmap, else the
    // first listed file's header.
    HRESULT DiscoverFrameSize();

    using CSourceStream::GetMediaType;
    HRESULT GetMediaType(CMediaType *pMediaType) override;
    HRESULT CheckMediaType(const CMediaType *pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) override;
    HRESULT FillBuffer(IMediaSample *pSample) override;

    HRESULT Active() override;
    HRESULT Inactive() override;

    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override;

    // Runs on the feeder thread only.
    void FeedFiles();

    // Streaming configuration and state, shared with the parameter interface.
    LONG m_iImageWidth;
    LONG m_iImageHeight;
    REFERENCE_TIME m_rtFrameLength;
    REFERENCE_TIME m_rtNextStart;
    CGenericList<QueuedBitmap> *m_pQueue;
    CCritSec m_csQueue;
    CCritSec m_csStats;
    CCritSec m_csAbort;
    std::atomic<LONG> m_bStop;
    std::atomic<LONG> m_bLoop;
    std::atomic<LONG> m_bAbortFeeder;
    LONGLONG m_llFramesDelivered;
    CStringArray m_FileList;
    HANDLE m_hFeederThread;
    LONG m_bGray;
    RGBQUAD *m_pGrayPalette;

    LONGLONG FramesDelivered();

private:
    HRESULT QueueBitmapFrom(HBITMAP *phBitmap, bool fromFeeder);
    // The feeder's QueueBitmap for a picture already in a private block (from
    // AllocatePixelBlock): the same wait, checks and append, without a copy. The entry
    // is the queue's or released when the call returns.
    HRESULT QueuePixelBlock(QueuedBitmap *picture);
    bool FeederAborted();
    void AbortFeeder();
    void JoinRetiredFeeder();
    // Tells the running feeder to abort and keeps its handle as the retired one.
    void RetireFeeder();

    HANDLE m_hRetiredFeeder;   // an aborted feeder not yet known to have ended
    CStringArray m_FeederList;  // the feeder's copy of m_FileList for its run
    UniqueHandle m_hFeederAbortEvent;  // manual reset: set with m_bAbortFeeder, reset by Active
};

DWORD WINAPI FeederThreadProc(LPVOID pPin);
