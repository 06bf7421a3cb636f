#include "platform/dshow/source.h"

#include <cstdio>
#include <cwchar>
#include <new>

CAMThread::CAMThread()
    : m_hThread(nullptr),
      m_dwThreadId(0),
      m_hModule(nullptr),
      m_evRequest(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_evReply(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_dwParam(0),
      m_dwReturnVal(0),
      m_bRequestPending(false),
      m_bFinalReply(false),
      m_bLeave(false)
{
}

CAMThread::~CAMThread()
{
    Close();
    if (m_evRequest)
        CloseHandle(m_evRequest);
    if (m_evReply)
        CloseHandle(m_evReply);
}

BOOL CAMThread::Create()
{
    CAutoLock lock(&m_AccessLock);
    if (m_hThread || !m_evRequest || !m_evReply)
        return FALSE;
    ResetEvent(m_evRequest);
    ResetEvent(m_evReply);
    m_bRequestPending.store(false);
    m_bFinalReply.store(false);
    m_bLeave.store(false);
    // The thread's module reference, taken before it exists: it may still be ending
    // when its owner (and the module's last object) is gone.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&InitialThreadProc),
                            &m_hModule))
        return FALSE;
    DWORD id = 0;
    m_hThread = CreateThread(nullptr, 0, InitialThreadProc, this, CREATE_SUSPENDED, &id);
    if (m_hThread) {
        // Known before the worker runs, so its own first calls are recognised.
        m_dwThreadId.store(id, std::memory_order_release);
        ResumeThread(m_hThread);
    } else {
        FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
    return m_hThread != nullptr;
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv)
{
    CAMThread *self = static_cast<CAMThread *>(pv);
    const HMODULE module = self->m_hModule;
    // After its final reply the worker touches nothing of the object.
    FreeLibraryAndExitThread(module, self->ThreadProc());
    return 0;
}

bool CAMThread::OnWorkerThread() const
{
    const DWORD id = m_dwThreadId.load(std::memory_order_acquire);
    return id != 0 && id == GetCurrentThreadId();
}

DWORD CAMThread::CallWorker(DWORD dwParam)
{
    if (OnWorkerThread()) {
        // Waiting for our own reply would never end (see the class).
        m_bLeave.store(true, std::memory_order_release);
        return S_OK;
    }
    CAutoLock lock(&m_AccessLock);
    if (!m_hThread)
        return static_cast<DWORD>(E_FAIL);
    m_dwParam = dwParam;
    m_bRequestPending.store(true, std::memory_order_release);
    SetEvent(m_evRequest);
    OnRequestPending();
    HANDLE waits[2] = {m_evReply, m_hThread};
    const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) {
        // The worker ended without answering.
        m_bRequestPending.store(false);
        ResetEvent(m_evRequest);
        return static_cast<DWORD>(E_FAIL);
    }
    return m_dwReturnVal;
}

void CAMThread::Close()
{
    HANDLE thread = m_hThread;
    if (!thread)
        return;
    // On its own thread a worker that is still to leave cannot be waited for: a
    // later Close from elsewhere, or the worker's own after its final reply, ends it.
    if (OnWorkerThread() && !m_bFinalReply.load(std::memory_order_acquire))
        return;
    // A worker that gave its final reply only leaves (its stack and its module
    // reference): under Wine that takes tens of milliseconds while other threads
    // fault pages in, which a Stop must not wait for. Any other worker is waited for.
    if (!m_bFinalReply.load(std::memory_order_acquire))
        WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    m_hThread = nullptr;
    m_dwThreadId.store(0, std::memory_order_release);
    m_hModule = nullptr;  // the thread's own reference now
}

// The controller sets the flag before the event, so a worker that answered a command
// seen by its flag alone may find the event still set after its Reply reset it. Only
// the flag counts: a wait that ends without it resets the event and looks again.
DWORD CAMThread::GetRequest()
{
    while (!m_bRequestPending.load(std::memory_order_acquire)) {
        WaitForSingleObject(m_evRequest, INFINITE);
        if (!m_bRequestPending.load(std::memory_order_acquire))
            ResetEvent(m_evRequest);
    }
    return m_dwParam;
}

void CAMThread::WaitForRequest(DWORD timeoutMs)
{
    if (m_bRequestPending.load(std::memory_order_acquire))
        return;
    WaitForSingleObject(m_evRequest, timeoutMs);
    if (!m_bRequestPending.load(std::memory_order_acquire))
        ResetEvent(m_evRequest);
}

void CAMThread::WaitForRequestOr(HANDLE other)
{
    HANDLE waits[2] = {other, m_evRequest};
    while (!m_bRequestPending.load(std::memory_order_acquire)) {
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        if (!m_bRequestPending.load(std::memory_order_acquire))
            ResetEvent(m_evRequest);
    }
}

BOOL CAMThread::CheckRequest(DWORD *pParam)
{
    if (!m_bRequestPending.load(std::memory_order_acquire))
        return FALSE;
    if (pParam)
        *pParam = m_dwParam;
    return TRUE;
}

void CAMThread::FinalReply(DWORD dw)
{
    m_bFinalReply.store(true, std::memory_order_release);
    Reply(dw);
}

void CAMThread::Reply(DWORD dw)
{
    m_dwReturnVal = dw;
    m_bRequestPending.store(false, std::memory_order_release);
    ResetEvent(m_evRequest);
    SetEvent(m_evReply);
}

CSource::CSource(LPCWSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT *)
    : CSource(pName, lpunk, clsid)
{
}

CSource::CSource(LPCWSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(nullptr)
{
}

CSource::~CSource()
{
    // Each pin's destructor takes itself out of the array.
    while (m_iPins > 0)
        delete m_paStreams[m_iPins - 1];
    delete[] m_paStreams;
}

STDMETHODIMP_(ULONG) CSource::NonDelegatingRelease()
{
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count != 0)
        return static_cast<ULONG>(count);
    // Guards against a release from inside the stop or the destructor deleting twice.
    m_cRef = 1;
    CSourceStream *own = nullptr;
    {
        CAutoLock lock(&m_cStateLock);
        for (int i = 0; i < m_iPins && !own; ++i) {
            if (m_paStreams[i]->OnWorkerThread())
                own = m_paStreams[i];
        }
    }
    if (!own) {
        delete this;
        return 0;
    }
    // The destructor's stop, here: it tells the worker to leave without waiting for it.
    Stop();
    own->DeleteFilterWhenLeft();
    return 0;
}

int CSource::GetPinCount()
{
    CAutoLock lock(&m_cStateLock);
    return m_iPins;
}

CBasePin *CSource::GetPin(int n)
{
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= m_iPins)
        return nullptr;
    return m_paStreams[n];
}

HRESULT CSource::AddPin(CSourceStream *pStream)
{
    CAutoLock lock(&m_cStateLock);
    auto **streams = new (std::nothrow) CSourceStream *[m_iPins + 1];
    if (!streams)
        return E_OUTOFMEMORY;
    for (int i = 0; i < m_iPins; ++i)
        streams[i] = m_paStreams[i];
    streams[m_iPins] = pStream;
    delete[] m_paStreams;
    m_paStreams = streams;
    ++m_iPins;
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream *pStream)
{
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; ++i) {
        if (m_paStreams[i] == pStream) {
            for (int j = i + 1; j < m_iPins; ++j)
                m_paStreams[j - 1] = m_paStreams[j];
            --m_iPins;
            if (m_iPins == 0) {
                delete[] m_paStreams;
                m_paStreams = nullptr;
            }
            return S_OK;
        }
    }
    return S_FALSE;
}

int CSource::FindPinNumber(IPin *iPin)
{
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; ++i) {
        if (static_cast<IPin *>(m_paStreams[i]) == iPin)
            return i;
    }
    return -1;
}

CSourceStream::CSourceStream(LPCWSTR pObjectName, HRESULT *phr, CSource *pms, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName),
      m_pFilter(pms),
      m_evRunning(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (!m_evRunning && phr && SUCCEEDED(*phr))
        *phr = E_OUTOFMEMORY;
    const HRESULT hr = m_pFilter->AddPin(this);
    if (FAILED(hr) && phr && SUCCEEDED(*phr))
        *phr = hr;
}

CSourceStream::~CSourceStream()
{
    m_pFilter->RemovePin(this);
    if (m_evRunning)
        CloseHandle(m_evRunning);
}

HRESULT CSourceStream::Run(REFERENCE_TIME)
{
    SetEvent(m_evRunning);
    return S_OK;
}

void CSourceStream::StopWorker()
{
    if (!ThreadExists())
        return;
    Stop();
    Exit();
    Close();
}

HRESULT CSourceStream::Active()
{
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive())
        return S_FALSE;
    if (!IsConnected())
        return S_OK;
    ResetEvent(m_evRunning);
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    // A worker stopped from its own thread is on its way out (it only returns from
    // the call it was making): it is let go, and a new one serves.
    if (ThreadExists() && LeaveRequested() && !OnWorkerThread())
        Close();
    if (ThreadExists())
        return Pause();  // the worker of an earlier run, stopped, serves again
    if (!Create())
        return E_FAIL;
    hr = Init();
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    return Pause();
}

void CSourceStream::OnRequestPending()
{
    if (CMemAllocator *own = OwnAllocator())
        own->Wake();
}

HRESULT CSourceStream::Inactive()
{
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected())
        return S_OK;
    // Decommitting first releases a worker waiting for a buffer.
    const HRESULT hr = CBaseOutputPin::Inactive();
    // The worker stays, stopped, for the next run: under Wine ending a thread and
    // starting the next one each wait for every page fault of the process's other
    // threads, which a Run must not. The destructor ends it.
    if (ThreadExists())
        Stop();
    ResetEvent(m_evRunning);
    return hr;
}

DWORD CSourceStream::ThreadProc()
{
    DWORD command;
    do {
        command = GetRequest();
        if (command != CMD_INIT)
            Reply(static_cast<DWORD>(E_UNEXPECTED));
    } while (command != CMD_INIT);

    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        FinalReply(static_cast<DWORD>(hr));
        return 1;
    }
    Reply(S_OK);

    // OnThreadCreate and OnThreadDestroy bracket every run: a worker stopped by
    // Inactive is idle until the next Active pauses it again.
    bool running = true;
    for (;;) {
        if (LeaveRequested()) {
            if (running)
                OnThreadDestroy();
            // Set on this thread by CSource's last release: nobody else holds the
            // filter, so nobody waits for a reply or deletes it meanwhile.
            CSource *owned = m_bDeleteFilter.load(std::memory_order_acquire) ? m_pFilter : nullptr;
            FinalReply(S_OK);
            delete owned;
            return 0;
        }
        command = GetRequest();
        switch (command) {
        case CMD_PAUSE:
        case CMD_RUN:
            if (!running) {
                hr = OnThreadCreate();
                if (FAILED(hr)) {
                    OnThreadDestroy();
                    Reply(static_cast<DWORD>(hr));
                    break;
                }
                running = true;
            }
            Reply(S_OK);
            DoBufferProcessingLoop();
            break;
        case CMD_STOP:
            if (running) {
                OnThreadDestroy();
                running = false;
            }
            Reply(S_OK);
            break;
        case CMD_EXIT:
            if (running)
                OnThreadDestroy();
            FinalReply(S_OK);
            return 0;
        default:
            Reply(static_cast<DWORD>(E_NOTIMPL));
            break;
        }
    }
}

// A sample that went down while the filter was paused waits in the renderer until
// the graph runs it, and the renderer's Run lets our Deliver return before it is
// done starting: under Wine an EndOfStream that reaches it in that moment is taken
// without EC_COMPLETE ever being sent. The graph runs the filters downstream first,
// so once our own pin runs, the renderer's Run has returned. Without a sample sent
// the EndOfStream goes at once: it is what cues a renderer that has no frame.
void CSourceStream::EndStream(bool delivered)
{
    if (!SendsEndOfStream())
        return;
    if (delivered && !LeaveRequested())
        WaitForRequestOr(m_evRunning);
    DeliverEndOfStream();
}

HRESULT CSourceStream::DoBufferProcessingLoop()
{
    OnThreadStartPlay();
    bool delivered = false;
    DWORD command;
    do {
        while (!CheckRequest(&command)) {
            if (LeaveRequested())
                return S_FALSE;  // stopped from this thread, inside the last delivery
            IMediaSample *sample = nullptr;
            // Never a blocking GetBuffer: a worker blocked in another allocator's
            // GetBuffer is not always woken by the Decommit of a stop under Wine (another
            // filter of the graph can commit the allocator again meanwhile), and Stop
            // would wait for it forever. Without a free buffer (every one is downstream,
            // or the allocator is decommitted) it sleeps: on our own allocator until a
            // buffer comes back or a command is pending, elsewhere for a command or 1 ms.
            HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
            if (FAILED(hr) || !sample) {
                if (CMemAllocator *own = OwnAllocator())
                    own->WaitForFreeBuffer(RequestPendingFlag(), 50);
                else
                    WaitForRequest(1);
                continue;
            }
            hr = FillBuffer(sample);
            if (hr == S_OK) {
                hr = Deliver(sample);
                sample->Release();
                if (hr != S_OK) {
                    // Downstream refused the sample: end the stream so the graph
                    // still completes instead of waiting for frames forever.
                    EndStream(delivered);
                    return S_OK;
                }
                delivered = true;
            } else if (hr == S_FALSE) {
                sample->Release();
                EndStream(delivered);
                return S_OK;
            } else {
                sample->Release();
                EndStream(delivered);
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        // A pending Pause or Run is answered here and work goes on; Stop and Exit
        // are left pending for ThreadProc.
        if (command == CMD_PAUSE || command == CMD_RUN)
            Reply(S_OK);
        else if (command != CMD_STOP && command != CMD_EXIT)
            Reply(static_cast<DWORD>(E_UNEXPECTED));
    } while (command != CMD_STOP && command != CMD_EXIT);
    return S_FALSE;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType *pMediaType)
{
    CAutoLock lock(m_pFilter->pStateLock());
    if (!pMediaType)
        return E_POINTER;
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(pMediaType);
}

HRESULT CSourceStream::GetMediaType(CMediaType *)
{
    return E_UNEXPECTED;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType *pMediaType)
{
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType own;
    if (FAILED(GetMediaType(&own)))
        return E_FAIL;
    return own == *pMediaType ? S_OK : E_FAIL;
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR *Id)
{
    if (!Id)
        return E_POINTER;
    const int number = m_pFilter->FindPinNumber(this) + 1;
    if (number < 1)
        return VFW_E_NOT_FOUND;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(12 * sizeof(WCHAR)));
    if (!*Id)
        return E_OUTOFMEMORY;
    std::swprintf(*Id, 12, L"%d", number);
    return S_OK;
}
