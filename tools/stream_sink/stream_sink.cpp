#include "tools/stream_sink/stream_sink.h"

#include <wrl/client.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>

using Microsoft::WRL::ComPtr;

// {BC4AAEF1-0A34-4922-AE20-6696AADDD535}
const CLSID kClsidStreamSink = {0xbc4aaef1, 0x0a34, 0x4922, {0xae, 0x20, 0x66, 0x96, 0xaa, 0xdd, 0xd5, 0x35}};

namespace {

const WCHAR kPinId[] = L"In";

class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    void Reset(HANDLE handle)
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = handle;
    }
    HANDLE Get() const { return m_handle; }
    bool IsValid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

void FreeMediaTypeFields(AM_MEDIA_TYPE &mt)
{
    CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

HRESULT CopyMediaTypeFields(AM_MEDIA_TYPE &target, const AM_MEDIA_TYPE &source)
{
    target = source;
    target.pbFormat = nullptr;
    target.cbFormat = 0;
    if (source.cbFormat && source.pbFormat) {
        target.pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(source.cbFormat));
        if (!target.pbFormat) {
            target.pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target.pbFormat, source.pbFormat, source.cbFormat);
        target.cbFormat = source.cbFormat;
    }
    if (target.pUnk)
        target.pUnk->AddRef();
    return S_OK;
}

class CStreamSink;

// The input pin. Its reference count is the filter's (the filter owns it).
//
// Threading: connection and state fields live in the filter and are guarded by the
// filter's state lock; the file and the stream position by the file lock. The two
// locks are never held together. The mux calls IStream and Receive on its own
// threads, the graph calls IPin on its control thread.
class CStreamSinkPin final : public IPin, public IMemInputPin, public IStream {
public:
    explicit CStreamSinkPin(CStreamSink *filter) : m_filter(filter) {}
    CStreamSinkPin(const CStreamSinkPin &) = delete;
    CStreamSinkPin &operator=(const CStreamSinkPin &) = delete;

    HRESULT Open(LPCWSTR path);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR *Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample *pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample **pSamples, long nSamples, long *nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

    // ISequentialStream, IStream
    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override;
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override { return S_OK; }  // direct mode: nothing to revert
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream **ppstm) override;

private:
    // Caller holds m_fileLock.
    HRESULT WriteAt(ULONGLONG offset, const void *data, ULONG length, ULONG *written);
    HRESULT FileSize(ULONGLONG *size);

    CStreamSink *m_filter;
    std::mutex m_fileLock;
    FileHandle m_file;
    std::wstring m_path;
    ULONGLONG m_position = 0;
};

class CStreamSink final : public IBaseFilter, public IAMFilterMiscFlags {
public:
    CStreamSink() : m_pin(this) {}
    ~CStreamSink() { FreeMediaTypeFields(m_connection); }
    CStreamSink(const CStreamSink &) = delete;
    CStreamSink &operator=(const CStreamSink &) = delete;

    HRESULT Open(LPCWSTR path) { return m_pin.Open(path); }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID *pClassID) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *pVendorInfo) override;

    // IAMFilterMiscFlags: the graph counts renderers to know when the stream completed.
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    IPin *Pin() { return &m_pin; }

private:
    friend class CStreamSinkPin;

    // Takes the completion notice due, if any; the caller sends it outside the lock,
    // since the graph may be calling into us with its own lock held.
    IMediaEventSink *TakeCompletionLocked();
    void SendCompletion(IMediaEventSink *sink);

    volatile LONG m_cRef = 0;
    CStreamSinkPin m_pin;

    std::mutex m_stateLock;  // guards every field below
    FILTER_STATE m_state = State_Stopped;
    ComPtr<IReferenceClock> m_clock;
    IFilterGraph *m_graph = nullptr;         // weak: the graph owns us
    IMediaEventSink *m_eventSink = nullptr;  // weak, part of the graph
    std::wstring m_name;
    ComPtr<IPin> m_peer;
    AM_MEDIA_TYPE m_connection = {};
    ComPtr<IMemAllocator> m_allocator;
    bool m_flushing = false;
    bool m_endOfStream = false;      // this run's EndOfStream arrived
    bool m_completionSent = false;   // this run's EC_COMPLETE went out
};

// IEnumPins over the sink's one pin.
class CSinkPinEnum final : public IEnumPins {
public:
    CSinkPinEnum(CStreamSink *filter, ULONG position) : m_filter(filter), m_position(position) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumPins) {
            *ppv = static_cast<IEnumPins *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG count = InterlockedDecrement(&m_cRef);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

    STDMETHODIMP Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) override
    {
        if (!ppPins)
            return E_POINTER;
        if (cPins > 1 && !pcFetched)
            return E_INVALIDARG;
        ULONG fetched = 0;
        if (cPins > 0 && m_position == 0) {
            ppPins[0] = m_filter->Pin();
            ppPins[0]->AddRef();
            m_position = 1;
            fetched = 1;
        }
        if (pcFetched)
            *pcFetched = fetched;
        return fetched == cPins ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG cPins) override
    {
        if (cPins > 1 - m_position) {
            m_position = 1;
            return S_FALSE;
        }
        m_position += cPins;
        return S_OK;
    }
    STDMETHODIMP Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins **ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        auto *clone = new (std::nothrow) CSinkPinEnum(m_filter.Get(), m_position);
        *ppEnum = clone;
        if (!clone)
            return E_OUTOFMEMORY;
        clone->AddRef();
        return S_OK;
    }

private:
    ~CSinkPinEnum() = default;

    volatile LONG m_cRef = 0;
    ComPtr<CStreamSink> m_filter;
    ULONG m_position;
};

// IEnumMediaTypes with nothing in it: the connection type comes from upstream.
class CEmptyTypeEnum final : public IEnumMediaTypes {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
            *ppv = static_cast<IEnumMediaTypes *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG count = InterlockedDecrement(&m_cRef);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE **ppMediaTypes, ULONG *pcFetched) override
    {
        if (!ppMediaTypes)
            return E_POINTER;
        if (cMediaTypes > 1 && !pcFetched)
            return E_INVALIDARG;
        if (pcFetched)
            *pcFetched = 0;
        return cMediaTypes == 0 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG cMediaTypes) override { return cMediaTypes == 0 ? S_OK : S_FALSE; }
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP Clone(IEnumMediaTypes **ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        auto *clone = new (std::nothrow) CEmptyTypeEnum;
        *ppEnum = clone;
        if (!clone)
            return E_OUTOFMEMORY;
        clone->AddRef();
        return S_OK;
    }

private:
    ~CEmptyTypeEnum() = default;
    volatile LONG m_cRef = 0;
};

// ---- Filter ----

STDMETHODIMP CStreamSink::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter)
        *ppv = static_cast<IBaseFilter *>(this);
    else if (riid == IID_IAMFilterMiscFlags)
        *ppv = static_cast<IAMFilterMiscFlags *>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CStreamSink::Release()
{
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

STDMETHODIMP CStreamSink::GetClassID(CLSID *pClassID)
{
    if (!pClassID)
        return E_POINTER;
    *pClassID = kClsidStreamSink;
    return S_OK;
}

STDMETHODIMP CStreamSink::Stop()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_state = State_Stopped;
    m_endOfStream = false;
    m_completionSent = false;
    return S_OK;
}

STDMETHODIMP CStreamSink::Pause()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_state = State_Paused;
    return S_OK;
}

STDMETHODIMP CStreamSink::Run(REFERENCE_TIME)
{
    IMediaEventSink *sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_state = State_Running;
        // The end of the stream may have come while we were paused.
        sink = TakeCompletionLocked();
    }
    SendCompletion(sink);
    return S_OK;
}

STDMETHODIMP CStreamSink::GetState(DWORD, FILTER_STATE *State)
{
    if (!State)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_stateLock);
    *State = m_state;
    return S_OK;
}

STDMETHODIMP CStreamSink::SetSyncSource(IReferenceClock *pClock)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_clock = pClock;
    return S_OK;
}

STDMETHODIMP CStreamSink::GetSyncSource(IReferenceClock **pClock)
{
    if (!pClock)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_stateLock);
    *pClock = m_clock.Get();
    if (*pClock)
        (*pClock)->AddRef();
    return S_OK;
}

STDMETHODIMP CStreamSink::EnumPins(IEnumPins **ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    auto *pins = new (std::nothrow) CSinkPinEnum(this, 0);
    *ppEnum = pins;
    if (!pins)
        return E_OUTOFMEMORY;
    pins->AddRef();
    return S_OK;
}

STDMETHODIMP CStreamSink::FindPin(LPCWSTR Id, IPin **ppPin)
{
    if (!ppPin)
        return E_POINTER;
    *ppPin = nullptr;
    if (!Id)
        return E_POINTER;
    if (std::wcscmp(Id, kPinId) != 0)
        return VFW_E_NOT_FOUND;
    *ppPin = &m_pin;
    m_pin.AddRef();
    return S_OK;
}

STDMETHODIMP CStreamSink::QueryFilterInfo(FILTER_INFO *pInfo)
{
    if (!pInfo)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_stateLock);
    lstrcpynW(pInfo->achName, m_name.c_str(), MAX_FILTER_NAME);
    pInfo->pGraph = m_graph;
    if (m_graph)
        m_graph->AddRef();
    return S_OK;
}

STDMETHODIMP CStreamSink::JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_graph = pGraph;
    m_eventSink = nullptr;
    if (pGraph) {
        IMediaEventSink *sink = nullptr;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&sink))) && sink) {
            m_eventSink = sink;
            sink->Release();  // weak, like the graph itself
        }
    }
    m_name = pName ? pName : L"";
    return S_OK;
}

STDMETHODIMP CStreamSink::QueryVendorInfo(LPWSTR *pVendorInfo)
{
    if (!pVendorInfo)
        return E_POINTER;
    *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

IMediaEventSink *CStreamSink::TakeCompletionLocked()
{
    if (m_state != State_Running || !m_endOfStream || m_completionSent || !m_eventSink)
        return nullptr;
    m_completionSent = true;
    return m_eventSink;
}

void CStreamSink::SendCompletion(IMediaEventSink *sink)
{
    if (sink)
        sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this)));
}

// ---- Pin ----

HRESULT CStreamSinkPin::Open(LPCWSTR path)
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    m_file.Reset(file);
    m_path = path;
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin)
        *ppv = static_cast<IPin *>(this);
    else if (riid == IID_IMemInputPin)
        *ppv = static_cast<IMemInputPin *>(this);
    else if (riid == IID_IStream || riid == IID_ISequentialStream)
        *ppv = static_cast<IStream *>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CStreamSinkPin::AddRef()
{
    return m_filter->AddRef();
}

STDMETHODIMP_(ULONG) CStreamSinkPin::Release()
{
    return m_filter->Release();
}

STDMETHODIMP CStreamSinkPin::Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *)
{
    if (!pReceivePin)
        return E_POINTER;
    return E_UNEXPECTED;  // an input pin only receives connections
}

STDMETHODIMP CStreamSinkPin::ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt)
{
    if (!pConnector || !pmt)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
    if (m_filter->m_peer)
        return VFW_E_ALREADY_CONNECTED;
    if (m_filter->m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    PIN_DIRECTION direction;
    if (FAILED(pConnector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    if (pmt->majortype != MEDIATYPE_Stream)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const HRESULT hr = CopyMediaTypeFields(m_filter->m_connection, *pmt);
    if (FAILED(hr))
        return hr;
    m_filter->m_peer = pConnector;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::Disconnect()
{
    std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
    if (m_filter->m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (!m_filter->m_peer)
        return S_FALSE;
    m_filter->m_peer.Reset();
    m_filter->m_allocator.Reset();
    FreeMediaTypeFields(m_filter->m_connection);
    m_filter->m_connection = AM_MEDIA_TYPE{};
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::ConnectedTo(IPin **pPin)
{
    if (!pPin)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
    *pPin = m_filter->m_peer.Get();
    if (!*pPin)
        return VFW_E_NOT_CONNECTED;
    (*pPin)->AddRef();
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::ConnectionMediaType(AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
    if (!m_filter->m_peer) {
        *pmt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaTypeFields(*pmt, m_filter->m_connection);
}

STDMETHODIMP CStreamSinkPin::QueryPinInfo(PIN_INFO *pInfo)
{
    if (!pInfo)
        return E_POINTER;
    pInfo->pFilter = m_filter;
    m_filter->AddRef();
    lstrcpynW(pInfo->achName, kPinId, MAX_PIN_NAME);
    pInfo->dir = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::QueryDirection(PIN_DIRECTION *pPinDir)
{
    if (!pPinDir)
        return E_POINTER;
    *pPinDir = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::QueryId(LPWSTR *Id)
{
    if (!Id)
        return E_POINTER;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kPinId)));
    if (!*Id)
        return E_OUTOFMEMORY;
    std::memcpy(*Id, kPinId, sizeof(kPinId));
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::QueryAccept(const AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return E_POINTER;
    return pmt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

STDMETHODIMP CStreamSinkPin::EnumMediaTypes(IEnumMediaTypes **ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    auto *types = new (std::nothrow) CEmptyTypeEnum;
    *ppEnum = types;
    if (!types)
        return E_OUTOFMEMORY;
    types->AddRef();
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::EndOfStream()
{
    IMediaEventSink *sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
        if (m_filter->m_flushing)
            return S_FALSE;
        // A stopped renderer has no stream to end; a new run needs its own end.
        if (m_filter->m_state == State_Stopped)
            return S_OK;
        m_filter->m_endOfStream = true;
        sink = m_filter->TakeCompletionLocked();
    }
    m_filter->SendCompletion(sink);
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::BeginFlush()
{
    std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
    m_filter->m_flushing = true;
    // A flush starts the stream over: a new end of stream completes it again.
    m_filter->m_endOfStream = false;
    m_filter->m_completionSent = false;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::EndFlush()
{
    std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
    m_filter->m_flushing = false;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::GetAllocator(IMemAllocator **ppAllocator)
{
    if (!ppAllocator)
        return E_POINTER;
    *ppAllocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP CStreamSinkPin::NotifyAllocator(IMemAllocator *pAllocator, BOOL)
{
    if (!pAllocator)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
    m_filter->m_allocator = pAllocator;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::Receive(IMediaSample *pSample)
{
    if (!pSample)
        return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
        if (!m_filter->m_peer)
            return VFW_E_NOT_CONNECTED;
        if (m_filter->m_flushing)
            return S_FALSE;
        // No state check: a multiplexer may still write while it stops, after us.
    }
    BYTE *data = nullptr;
    HRESULT hr = pSample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    const long length = pSample->GetActualDataLength();
    if (length <= 0)
        return S_OK;
    std::lock_guard<std::mutex> lock(m_fileLock);
    // Byte-stream samples carry their file offset as the start time.
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(pSample->GetTime(&start, &stop)) && start >= 0)
        return WriteAt(static_cast<ULONGLONG>(start), data, static_cast<ULONG>(length), nullptr);
    ULONG written = 0;
    hr = WriteAt(m_position, data, static_cast<ULONG>(length), &written);
    m_position += written;
    return hr;
}

STDMETHODIMP CStreamSinkPin::ReceiveMultiple(IMediaSample **pSamples, long nSamples, long *nSamplesProcessed)
{
    if (!pSamples || !nSamplesProcessed)
        return E_POINTER;
    *nSamplesProcessed = 0;
    for (long i = 0; i < nSamples; ++i) {
        const HRESULT hr = Receive(pSamples[i]);
        if (hr != S_OK)
            return hr;
        ++*nSamplesProcessed;
    }
    return S_OK;
}

HRESULT CStreamSinkPin::WriteAt(ULONGLONG offset, const void *data, ULONG length, ULONG *written)
{
    if (written)
        *written = 0;
    if (!m_file.IsValid())
        return E_UNEXPECTED;
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(m_file.Get(), where, nullptr, FILE_BEGIN))
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD done = 0;
    if (!WriteFile(m_file.Get(), data, length, &done, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    if (written)
        *written = done;
    return done == length ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT CStreamSinkPin::FileSize(ULONGLONG *size)
{
    LARGE_INTEGER length;
    if (!m_file.IsValid())
        return E_UNEXPECTED;
    if (!GetFileSizeEx(m_file.Get(), &length))
        return HRESULT_FROM_WIN32(GetLastError());
    *size = static_cast<ULONGLONG>(length.QuadPart);
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::Read(void *pv, ULONG cb, ULONG *pcbRead)
{
    if (pcbRead)
        *pcbRead = 0;
    if (!pv)
        return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (!m_file.IsValid())
        return E_UNEXPECTED;
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(m_position);
    if (!SetFilePointerEx(m_file.Get(), where, nullptr, FILE_BEGIN))
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD done = 0;
    if (!ReadFile(m_file.Get(), pv, cb, &done, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    m_position += done;
    if (pcbRead)
        *pcbRead = done;
    return done == cb ? S_OK : S_FALSE;
}

STDMETHODIMP CStreamSinkPin::Write(const void *pv, ULONG cb, ULONG *pcbWritten)
{
    if (pcbWritten)
        *pcbWritten = 0;
    if (!pv)
        return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_fileLock);
    ULONG written = 0;
    const HRESULT hr = WriteAt(m_position, pv, cb, &written);
    m_position += written;
    if (pcbWritten)
        *pcbWritten = written;
    return hr;
}

STDMETHODIMP CStreamSinkPin::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition)
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    LONGLONG base = 0;
    switch (dwOrigin) {
    case STREAM_SEEK_SET:
        break;
    case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(m_position);
        break;
    case STREAM_SEEK_END: {
        ULONGLONG size = 0;
        const HRESULT hr = FileSize(&size);
        if (FAILED(hr))
            return hr;
        base = static_cast<LONGLONG>(size);
        break;
    }
    default:
        return STG_E_INVALIDFUNCTION;
    }
    if (dlibMove.QuadPart > 0 && base > MAXLONGLONG - dlibMove.QuadPart)
        return STG_E_INVALIDFUNCTION;
    const LONGLONG target = base + dlibMove.QuadPart;
    if (target < 0)
        return STG_E_INVALIDFUNCTION;
    m_position = static_cast<ULONGLONG>(target);
    if (plibNewPosition)
        plibNewPosition->QuadPart = m_position;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::SetSize(ULARGE_INTEGER libNewSize)
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (!m_file.IsValid())
        return E_UNEXPECTED;
    LARGE_INTEGER where;
    where.QuadPart = static_cast<LONGLONG>(libNewSize.QuadPart);
    if (where.QuadPart < 0)
        return STG_E_INVALIDFUNCTION;
    if (!SetFilePointerEx(m_file.Get(), where, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file.Get()))
        return STG_E_MEDIUMFULL;
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::Commit(DWORD)
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (!m_file.IsValid())
        return E_UNEXPECTED;
    return FlushFileBuffers(m_file.Get()) ? S_OK : STG_E_MEDIUMFULL;
}

STDMETHODIMP CStreamSinkPin::Stat(STATSTG *pstatstg, DWORD grfStatFlag)
{
    if (!pstatstg)
        return STG_E_INVALIDPOINTER;
    std::memset(pstatstg, 0, sizeof(*pstatstg));
    std::lock_guard<std::mutex> lock(m_fileLock);
    ULONGLONG size = 0;
    const HRESULT hr = FileSize(&size);
    if (FAILED(hr))
        return hr;
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = size;
    pstatstg->grfMode = STGM_READWRITE;
    if (!(grfStatFlag & STATFLAG_NONAME)) {
        const size_t bytes = (m_path.size() + 1) * sizeof(WCHAR);
        pstatstg->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!pstatstg->pwcsName)
            return E_OUTOFMEMORY;
        std::memcpy(pstatstg->pwcsName, m_path.c_str(), bytes);
    }
    return S_OK;
}

STDMETHODIMP CStreamSinkPin::Clone(IStream **ppstm)
{
    if (!ppstm)
        return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    return E_NOTIMPL;
}

ComPtr<IPin> PinOf(IBaseFilter *filter, PIN_DIRECTION wanted, bool unconnectedOnly)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (FAILED(pin->QueryDirection(&direction)) || direction != wanted)
            continue;
        if (unconnectedOnly) {
            ComPtr<IPin> peer;
            if (pin->ConnectedTo(&peer) == S_OK)
                continue;
        }
        return pin;
    }
    return nullptr;
}

}  // namespace

HRESULT CreateStreamSink(LPCWSTR path, IBaseFilter **ppSink)
{
    if (!ppSink)
        return E_POINTER;
    *ppSink = nullptr;
    if (!path)
        return E_POINTER;
    // Born with no references; the ComPtr takes the first (mingw-w64's
    // ComPtr::Attach adds one too, unlike Microsoft's, so it is not used).
    ComPtr<CStreamSink> sink(new (std::nothrow) CStreamSink);
    if (!sink)
        return E_OUTOFMEMORY;
    const HRESULT hr = sink->Open(path);
    if (FAILED(hr))
        return hr;
    *ppSink = sink.Detach();
    return S_OK;
}

HRESULT BuildAviFileGraph(IGraphBuilder *pGraph, IPin *pSourcePin, LPCWSTR path, IBaseFilter **ppMux,
                          IBaseFilter **ppSink)
{
    if (ppMux)
        *ppMux = nullptr;
    if (ppSink)
        *ppSink = nullptr;
    if (!pGraph || !pSourcePin || !path)
        return E_POINTER;

    ComPtr<IBaseFilter> mux;
    HRESULT hr = CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void **>(mux.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    // The mux writes nothing in its other interleaving modes.
    ComPtr<IConfigInterleaving> interleaving;
    hr = mux->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void **>(interleaving.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    hr = interleaving->put_Mode(INTERLEAVE_FULL);
    if (FAILED(hr))
        return hr;

    ComPtr<IBaseFilter> sink;
    hr = CreateStreamSink(path, &sink);
    if (FAILED(hr))
        return hr;

    hr = pGraph->AddFilter(mux.Get(), L"AVI Mux");
    if (FAILED(hr))
        return hr;
    hr = pGraph->AddFilter(sink.Get(), L"Stream sink");
    if (FAILED(hr)) {
        pGraph->RemoveFilter(mux.Get());
        return hr;
    }

    ComPtr<IPin> muxOut = PinOf(mux.Get(), PINDIR_OUTPUT, false);
    ComPtr<IPin> sinkIn = PinOf(sink.Get(), PINDIR_INPUT, false);
    hr = muxOut && sinkIn ? pGraph->ConnectDirect(muxOut.Get(), sinkIn.Get(), nullptr) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        ComPtr<IPin> muxIn = PinOf(mux.Get(), PINDIR_INPUT, true);
        hr = muxIn ? pGraph->ConnectDirect(pSourcePin, muxIn.Get(), nullptr) : E_UNEXPECTED;
    }
    if (FAILED(hr)) {
        pGraph->RemoveFilter(sink.Get());
        pGraph->RemoveFilter(mux.Get());
        return hr;
    }
    if (ppMux)
        *ppMux = mux.Detach();
    if (ppSink)
        *ppSink = sink.Detach();
    return S_OK;
}
