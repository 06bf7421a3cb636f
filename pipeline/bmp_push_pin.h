#pragma once
// CBmpPushPin: the filter's single output pin. It owns the streaming state: the
// frame format, the bitmap queue, time stamps and the frame counter, the file
// list and the feeder thread that plays it.
//
// Threads and locks:
// - Producers (application threads through QueueBitmap, the feeder thread) append
//   to the queue; the streaming thread (FillBuffer) takes from its head. Hand-over
//   is by condition variables on m_csQueue, never by sleeping: a producer waits on
//   m_cvRoom while more than 10 entries are queued (the room test and the append
//   share one critical section, so the queue never exceeds 11); the streaming
//   thread waits on m_cvEntry while the queue is empty and the stop flag clear.
//   Takes and flushes wake producers, appends and the stop flag wake the streaming
//   thread, a feeder abort wakes a waiting feeder; every wake-up is signalled under
//   m_csQueue, so none is lost.
// - m_csQueue guards the queue, both condition variables, the stop flag's writes
//   (and the frame size when discovery fixes it); m_csStats guards
//   m_llFramesDelivered; m_csAbort guards m_bAbortFeeder; the block pool has its
//   own leaf lock.
// - The graph-control thread calls Active/Inactive and RequestEndOfStream under
//   the filter lock. Lock order: filter lock, then m_csAbort or m_csQueue, then the
//   pool's lock; m_csAbort and m_csQueue are never held together, nor m_csQueue and
//   m_csStats; the feeder never takes the filter lock.
// - m_bStop is read without a lock by FillBuffer after it was woken; m_bLoop by the
//   feeder once per pass.
//
// Feeder lifetime: at most one feeder thread exists at a time. Ending a run
// (RequestEndOfStream, Inactive) sets the abort flag and keeps the thread's handle
// as "retired"; an aborted feeder queues nothing more (its wait for room and its
// append both look at the abort flag, the append under m_csQueue, so an entry is
// either flushed by Inactive or never queued) and ends after its current file.
// Active joins a retired feeder before it clears the flag and starts the next one,
// and the destructor aborts and joins any feeder, so no feeder outlives the pin or
// overlaps another. The feeder plays a copy of the file list taken by Active.
#include <atomic>
#include <memory>

#include "qvx_mfc_strings.h"
#include "pipeline/bmp_push_block_pool.h"
#include "platform/generic_list.h"
#include "platform/streams.h"
#include "platform/unique_handle.h"

// A queue entry (QueuedBitmap, declared with the pool): a BITMAP description whose
// bmBits is its own pixel block (top row first); a null bmBits marks the end of the
// stream.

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
    // A frame was filled in this run, so downstream holds one: while paused, the
    // pin has cued only then. A frame merely queued does not count: a graph told
    // that we cued waits on the renderer, and Wine's graph then polls the renderer
    // under its lock, which can starve a quick EndOfStream for seconds.
    BOOL HasFrameReady();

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

protected:
    // For a derived pin that takes frames its own way: the queue's head (null when
    // empty), and the release of an entry taken.
    QueuedBitmap *TakeQueuedHead();
    void ReleaseQueued(QueuedBitmap *entry);

private:
    struct EntryOwner {
        CBmpPushPin *pin;
        QueuedBitmap *entry;
        ~EntryOwner() { pin->ReleaseEntry(entry); }
    };

    HRESULT QueueBitmapFrom(HBITMAP *phBitmap, bool fromFeeder);
    void ReleaseEntry(QueuedBitmap *entry);
    // With m_csQueue held: waits while the queue is full; false if the feeder's run
    // was aborted meanwhile.
    bool WaitForRoom(bool fromFeeder);
    // Appends an entry the pin owns (releasing it if it cannot be queued).
    HRESULT Append(QueuedBitmap *entry, bool fromFeeder);
    // Sets m_bStop and wakes the streaming thread.
    void RaiseStop();
    // The feeder's QueueBitmap for a picture already in a pool block (its decoders
    // fill blocks of m_pBlocks): the same checks, wait and append, without a copy.
    // The block is the queue's, or released, when the call returns.
    HRESULT QueuePixelBlock(QueuedBitmap *picture);
    bool FeederAborted();
    void AbortFeeder();
    void JoinRetiredFeeder();
    // Tells the running feeder to abort and keeps its handle as the retired one.
    void RetireFeeder();

    HANDLE m_hRetiredFeeder;   // an aborted feeder not yet known to have ended
    CStringArray m_FeederList;  // the feeder's copy of m_FileList for its run
    std::atomic<LONG> m_bFrameFilled;  // FillBuffer filled a frame since Active
    std::shared_ptr<CBmpPushBlockPool> m_pBlocks;  // shared with the feeder's decoders
    UniqueHandle m_hFeederAbortEvent;  // manual reset: set with m_bAbortFeeder, reset by Active
    CONDITION_VARIABLE m_cvEntry;  // an entry was queued, or the stop flag raised
    CONDITION_VARIABLE m_cvRoom;   // the queue got shorter, or the feeder was aborted
};

DWORD WINAPI FeederThreadProc(LPVOID pPin);
