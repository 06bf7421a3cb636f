#pragma once
// CSource (a filter owning an array of CSourceStream pins) and CSourceStream
// (an output pin with a worker thread that fills and delivers samples).
//
// Threading: the graph-control thread drives Active/Inactive under the filter
// lock (CSource::m_cStateLock) and talks to the worker only through CAMThread's
// command hand-over (Init, Pause, Run, Stop, Exit). The worker calls FillBuffer
// and delivers without holding any lock. The worker is started by the first Active,
// stopped (not ended) by each Inactive and paused again by the next Active; the
// pin's destructor ends it (StopWorker).
#include <windows.h>
#include <dshow.h>

#include <atomic>

#include "platform/com_base.h"
#include "platform/dshow/base_filter.h"
#include "platform/dshow/base_pin.h"

// A worker thread that takes one command at a time from a controlling thread and
// answers each with a result. A command stays pending until the worker replies,
// so the worker can look at it (CheckRequest) without taking it. An atomic flag
// beside the command event says whether a command is pending: the worker reads the
// flag between frames and waits on the event only when it has to sleep, since under
// Wine every look at an event is a round trip to the server.
//
// A command sent from the worker's own thread (a downstream call on it stopped the
// filter, or made the last release of the graph) cannot be answered by the worker,
// which is busy making that very call: it is taken as the order to leave, returns
// S_OK at once, and the worker leaves once its call stack is back in its loop. Close
// on the worker's thread never waits for it.
class CAMThread {
public:
    CAMThread();
    virtual ~CAMThread();
    CAMThread(const CAMThread &) = delete;
    CAMThread &operator=(const CAMThread &) = delete;

    BOOL Create();
    // Sends a command and waits for the worker's reply; E_FAIL if the worker is
    // gone (it never hangs on a dead thread).
    DWORD CallWorker(DWORD dwParam);
    // Releases the thread: at once when it gave its final reply (to Exit, or to an
    // Init that failed), since it then touches nothing of ours and holds its own
    // module reference while it ends; otherwise after waiting for it to end.
    void Close();
    BOOL ThreadExists() const { return m_hThread != nullptr; }
    // Whether the caller runs on the worker thread.
    bool OnWorkerThread() const;
    // The worker was told to leave from its own thread (see above).
    bool LeaveRequested() const { return m_bLeave.load(std::memory_order_acquire); }

    // Worker side.
    DWORD GetRequest();
    BOOL CheckRequest(DWORD *pParam);
    // Returns when a command is pending or after timeoutMs.
    void WaitForRequest(DWORD timeoutMs);
    // Returns when a command is pending or `other` is signalled.
    void WaitForRequestOr(HANDLE other);
    void Reply(DWORD dw);
    // The worker's last reply: after it the worker only returns from ThreadProc.
    void FinalReply(DWORD dw);

protected:
    virtual DWORD ThreadProc() = 0;
    // Called on the controlling thread once a command is pending, before it waits
    // for the reply: a worker asleep on something other than the command event is
    // woken here.
    virtual void OnRequestPending() {}
    // Set while a command is pending; a worker that sleeps elsewhere checks it.
    const std::atomic<bool> &RequestPendingFlag() const { return m_bRequestPending; }

private:
    static DWORD WINAPI InitialThreadProc(LPVOID pv);

    HANDLE m_hThread;
    std::atomic<DWORD> m_dwThreadId;
    HMODULE m_hModule;   // the running thread's module reference, given back as it exits
    HANDLE m_evRequest;  // manual reset: set while a command is pending
    HANDLE m_evReply;    // auto reset
    volatile DWORD m_dwParam;
    volatile DWORD m_dwReturnVal;
    std::atomic<bool> m_bRequestPending;  // set with m_evRequest, read without a wait
    std::atomic<bool> m_bFinalReply;      // the worker has given its last reply
    std::atomic<bool> m_bLeave;           // a command came from the worker's own thread
    CCritSec m_AccessLock;  // one controlling caller at a time
};

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(LPCWSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT *phr);
    CSource(LPCWSTR pName, LPUNKNOWN lpunk, CLSID clsid);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

    // The last release on one of the filter's own streaming threads (a downstream
    // filter let the graph, and with it this filter, go inside a call of ours) cannot
    // delete the filter under that thread's feet: it stops the filter and leaves the
    // deletion to that thread, once it is out of its loop.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    CCritSec *pStateLock() { return &m_cStateLock; }
    HRESULT AddPin(CSourceStream *pStream);
    HRESULT RemovePin(CSourceStream *pStream);
    int FindPinNumber(IPin *iPin);

protected:
    int m_iPins;
    CSourceStream **m_paStreams;
    CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
public:
    CSourceStream(LPCWSTR pObjectName, HRESULT *phr, CSource *pms, LPCWSTR pName);
    ~CSourceStream() override;

protected:
    enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

    // Fills one sample: S_OK delivers it, S_FALSE ends the stream, an error ends
    // the stream and reports EC_ERRORABORT.
    virtual HRESULT FillBuffer(IMediaSample *pSamp) = 0;

    // On the worker, at the start of each run (the worker's start, or the Pause of a
    // worker that Inactive stopped) and at its end (Inactive's stop, or the exit).
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    // Whether the end of the loop (S_FALSE, a refused sample, an error) sends
    // EndOfStream downstream. A live capture pin's stream ends when the graph
    // stops it, never by an EndOfStream of its own.
    virtual bool SendsEndOfStream() { return true; }

    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
    HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
    HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
    HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
    HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }

    // Ends the worker thread if it still runs: Stop, then Exit (see Close).
    // A derived destructor calls this while its own state still exists.
    void StopWorker();

    DWORD ThreadProc() override;
    void OnRequestPending() override;
    virtual HRESULT DoBufferProcessingLoop();
    // Sends EndOfStream downstream; after a sample went down, only once the pin
    // runs or a command is pending (see the definition).
    void EndStream(bool delivered);

    // The pin's types: position 0 is the one GetMediaType(CMediaType*) gives.
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override;
    virtual HRESULT GetMediaType(CMediaType *pMediaType);
    HRESULT CheckMediaType(const CMediaType *pMediaType) override;

public:
    STDMETHODIMP QueryId(LPWSTR *Id) override;
    // The filter runs this pin, after every filter downstream of it: lets a held
    // EndOfStream go.
    HRESULT Run(REFERENCE_TIME tStart) override;

    // For CSource's release on this pin's worker thread: the worker deletes the
    // filter once it has left.
    void DeleteFilterWhenLeft() { m_bDeleteFilter.store(true, std::memory_order_release); }

protected:
    CSource *m_pFilter;

private:
    HANDLE m_evRunning;  // manual reset: set from Run until Active or Inactive
    std::atomic<bool> m_bDeleteFilter{false};
};
