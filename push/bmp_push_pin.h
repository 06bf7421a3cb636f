#pragma once
// CBmpPushPin: the filter's single output pin. It owns the streaming state: the
// frame format, the bitmap queue, time stamps and the frame counter, the file
// list and the feeder thread that plays it.
//
// Threads and locks (the whole filter's, the camera pin's included):
// - Lock order: filter lock, then the camera pin's m_csLive, then m_csQueue, then
//   the block pool's lock. m_csAbort and m_csStats are leaves: nothing is taken
//   while one is held, and neither is taken with m_csQueue held. The feeder and
//   the streaming thread never take the filter lock (Inactive holds it while it
//   joins them); the one exception, DiscoverFrameSize reading the file list,
//   cannot happen on those threads (the size is fixed before a run starts).
// - No lock that the streaming thread or a producer needs is held across a call
//   that leaves the module (a file read, the graph clock, a downstream pin).
// - m_csQueue guards the queue, both condition variables, the stop flag's writes
//   and the output format: frame size (m_iImageWidth, m_iImageHeight), frame
//   length (m_rtFrameLength) and the gray switch (m_bGray). A reader that needs
//   the format consistently takes a Format() snapshot. Producers check a bitmap's
//   size against the format under the same lock as the append, so discovery can
//   never fix a size that a queued entry does not have. Whenever the size becomes
//   fixed (configured, or found by discovery) the entries of another size are
//   dropped and counted (m_llFramesDropped, also under m_csQueue): a queued frame
//   never reaches a sample of another size.
// - The filter lock guards m_FileList (SetFileList, CopyFileList and Active take it).
// - m_csStats guards m_llFramesDelivered; m_csAbort guards the feeder's hand-over
//   (m_pNextRun, m_pCurrentRun, m_bFeederExit). m_bStop, m_bLoop and m_bFrameFilled
//   are atomic flags: FillBuffer reads the stop flag after it was woken, the feeder
//   the loop flag once per pass.
// - m_rtNextStart belongs to the streaming thread; Inactive resets it once that
//   thread has stopped.
// - Producers (application threads through QueueBitmap, the feeder thread) append
//   to the queue; the streaming thread (FillBuffer) takes from its head. Hand-over
//   is by condition variables on m_csQueue, never by sleeping: a producer waits on
//   m_cvRoom while more than 10 entries are queued (the room test and the append
//   share one critical section, so the queue never exceeds 11); the streaming
//   thread waits on m_cvEntry while the queue is empty and the stop flag clear.
//   Takes and flushes wake producers, appends and the stop flag wake the streaming
//   thread, a feeder abort wakes a waiting feeder; every wake-up is signalled under
//   m_csQueue, so none is lost.
// - The graph-control thread calls Active/Inactive and RequestEndOfStream under
//   the filter lock.
// - The camera pin adds m_csLive, which guards its run's timing (running flag,
//   stream start, the clock handed over by Run, the counter's origin).
//
// Feeder lifetime: one feeder thread per pin, started by the first Active that has a
// file list and ended only by the destructor, so a run starts and stops no thread of
// its own (under Wine starting or ending one waits for every page fault of the
// decoders still finishing the last run). Each Active hands it a run: a copy of the
// file list with the run's own abort flag and event. Ending a run (RequestEndOfStream,
// Inactive) aborts it without waiting; an aborted run queues nothing more (its wait
// for room and its append both look at its flag, the append under m_csQueue, so an
// entry is either flushed by Inactive or never queued) and the feeder leaves it after
// at most its current file, taking up the next run, if one was handed over, at once.
// Runs are played one after another on the one thread, so no two overlap.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "qvx_mfc_strings.h"
#include "push/bmp_push_block_pool.h"
#include "media/frame_convert.h"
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

    // The output format, as one consistent snapshot.
    struct FrameFormat {
        LONG width;
        LONG height;
        REFERENCE_TIME frameLength;
        bool gray;
    };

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
    // first listed file's header (read with no pin lock held).
    HRESULT DiscoverFrameSize();

    // Configuration, by the filter and the parameter interface. The callers hold the
    // filter lock and have checked the state; each takes m_csQueue for its write.
    FrameFormat Format();
    void SetFrameSize(LONG width, LONG height);
    void SetFrameLength(REFERENCE_TIME length);
    void SetGrayOutput(bool gray);
    // The file list the feeder plays, under the filter lock (taken here). False when
    // the copy cannot be had; the target is then unchanged.
    bool SetFileList(const CStringArray &list);
    bool CopyFileList(CStringArray *list);
    // The loop flag, an atomic: any thread, no lock.
    void SetLoop(LONG loop) { m_bLoop = loop; }
    LONG Loop() const { return m_bLoop.load(); }

    LONGLONG FramesDelivered();
    // Queued bitmaps dropped because the frame size changed under them (since the
    // pin was built).
    LONGLONG FramesDropped();

    using CSourceStream::GetMediaType;
    HRESULT GetMediaType(CMediaType *pMediaType) override;
    HRESULT CheckMediaType(const CMediaType *pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) override;
    HRESULT FillBuffer(IMediaSample *pSample) override;

    HRESULT Active() override;
    HRESULT Inactive() override;

    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override;

    // Runs on the feeder thread only: plays each run handed over until the destructor.
    void FeedRuns();

protected:
    // For a derived pin that takes frames its own way: the queue's head (null when
    // empty), and the release of an entry taken.
    QueuedBitmap *TakeQueuedHead();
    void ReleaseQueued(QueuedBitmap *entry);
    bool StopRaised() const { return m_bStop.load() != 0; }
    // The current format's media type at the given depth (fails without a frame size).
    HRESULT MediaTypeAtDepth(bool gray, CMediaType *pMediaType);

    // What a frame leaves of the buffer that its source does not cover.
    enum class Uncovered { kKept, kBlack };
    // The one delivery step of every pin: writes source (null bits: nothing) into
    // pSample as the type mt describes, clipped to the format; stamps it [start,
    // stop) with the sync point, the time flags and a copy of the type; sets the
    // actual length; counts the frame. False, writing nothing, when the sample has no
    // buffer or mt no video format. Streaming thread only; takes m_csStats.
    bool WriteSample(IMediaSample *pSample, const CMediaType &mt, const qvx::ConstVideoFrame &source,
                     REFERENCE_TIME start, REFERENCE_TIME stop, Uncovered uncovered);
    // The same step for bytes already in the type mt describes (a frame a pin has
    // prepared once and repeats): copies them, at most the sample's size and the
    // format's image size, and stamps the sample as above.
    struct PreparedBytes {
        const uint8_t *bytes;
        uint32_t size;
    };
    bool WriteSample(IMediaSample *pSample, const CMediaType &mt, const PreparedBytes &prepared,
                     REFERENCE_TIME start, REFERENCE_TIME stop);
    // For a pin that scales what it is given: its queue takes bitmaps of any size the
    // pixel kernels take, not only the format's. Only in the derived constructor.
    void AcceptAnyBitmapSize() { m_bAnySize = true; }
    // True for a pin that shows its last picture again while nothing new is queued:
    // a looping list of one file is then decoded once, not again every period.
    virtual bool RepeatsLastPicture() const { return false; }

private:
    friend struct BmpPushPinTestAccess;  // tests look at the queue and the stamps

    // One run of the feeder: its copy of the file list and its own abort.
    struct FeederRun {
        std::vector<std::wstring> files;
        std::atomic<LONG> aborted{0};
        UniqueHandle abortEvent;  // manual reset, set with the flag
    };

    struct EntryOwner {
        CBmpPushPin *pin;
        QueuedBitmap *entry;
        ~EntryOwner() { pin->ReleaseEntry(entry); }
    };

    // `feeder`: the run a feeder call comes from, null for an application's.
    HRESULT QueueBitmapFrom(HBITMAP *phBitmap, const FeederRun *feeder);
    void ReleaseEntry(QueuedBitmap *entry);
    // With m_csQueue held: whether a bitmap of this size fits the format.
    bool FitsFrameSize(LONG width, LONG height) const;
    // With m_csQueue held and the size fixed: drops (and counts) the queued bitmaps
    // that do not fit it.
    void DropMisfitsLocked();
    // The stamps, length and count of a sample WriteSample has written.
    void FinishSample(IMediaSample *pSample, const CMediaType &mt, LONG actual, REFERENCE_TIME start,
                      REFERENCE_TIME stop);
    // With m_csQueue held: waits while the queue is full; false if the feeder's run
    // was aborted meanwhile.
    bool WaitForRoom(const FeederRun *feeder);
    // Appends an entry the pin owns (releasing it if it cannot be queued).
    HRESULT Append(QueuedBitmap *entry, const FeederRun *feeder);
    // Sets m_bStop and wakes the streaming thread.
    void RaiseStop();
    // The feeder's QueueBitmap for a picture already in a pool block (its decoders
    // fill blocks of m_pBlocks): the same checks, wait and append, without a copy.
    // The block is the queue's, or released, when the call returns.
    HRESULT QueuePixelBlock(QueuedBitmap *picture, const FeederRun &run);
    // Aborts the current run, if any, and forgets it (it is played no further).
    void RetireFeeder();
    void PlayRun(const std::shared_ptr<FeederRun> &run);
    // Active's part: a run of the current list for the feeder (started if need be).
    void HandFilesToFeeder();

    LONG m_iImageWidth;              // m_csQueue
    LONG m_iImageHeight;             // m_csQueue
    REFERENCE_TIME m_rtFrameLength;  // m_csQueue
    REFERENCE_TIME m_rtNextStart;    // the streaming thread's
    std::unique_ptr<CGenericList<QueuedBitmap>> m_pQueue;
    CCritSec m_csQueue;
    CCritSec m_csStats;
    CCritSec m_csAbort;
    std::atomic<LONG> m_bStop;
    std::atomic<LONG> m_bLoop;
    LONGLONG m_llFramesDelivered;    // m_csStats
    LONGLONG m_llFramesDropped = 0;  // m_csQueue
    CStringArray m_FileList;         // the filter lock
    UniqueHandle m_hFeederThread;    // the filter lock (and the destructor)
    LONG m_bGray;                    // m_csQueue
    bool m_bAnySize = false;         // fixed at construction

    UniqueHandle m_hFeederWork;      // auto reset: a run was handed over, or the feeder must end
    std::shared_ptr<FeederRun> m_pNextRun;     // m_csAbort: handed over, not yet taken up
    std::shared_ptr<FeederRun> m_pCurrentRun;  // m_csAbort: the run an end aborts
    bool m_bFeederExit = false;                // m_csAbort
    std::atomic<LONG> m_bFrameFilled;  // FillBuffer filled a frame since Active
    // The filter lock: the first Active reserved the memory releaser, kept until the
    // destructor so no run waits for it to start.
    bool m_bReservedReleaser;
    std::shared_ptr<CBmpPushBlockPool> m_pBlocks;  // shared with the feeder's decoders
    CONDITION_VARIABLE m_cvEntry;  // an entry was queued, or the stop flag raised
    CONDITION_VARIABLE m_cvRoom;   // the queue got shorter, or the feeder was aborted
};

DWORD WINAPI FeederThreadProc(LPVOID pPin);
