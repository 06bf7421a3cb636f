#include "tools/stream_sink/foreign_sink_base.h"

#include <cstring>
#include <cwchar>
#include <new>

using Microsoft::WRL::ComPtr;

namespace {

const WCHAR kPinId[] = L"In";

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

// IEnumPins over the sink's one pin.
class OnePinEnum final : public SingleInterfaceObject<IEnumPins, IID_IEnumPins> {
public:
    OnePinEnum(IBaseFilter *owner, IPin *pin, ULONG position) : m_owner(owner), m_pin(pin), m_position(position) {}

    STDMETHODIMP Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) override
    {
        if (!ppPins)
            return E_POINTER;
        if (cPins > 1 && !pcFetched)
            return E_INVALIDARG;
        ULONG fetched = 0;
        if (cPins > 0 && m_position == 0) {
            ppPins[0] = m_pin;
            m_pin->AddRef();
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
        auto *clone = new (std::nothrow) OnePinEnum(m_owner.Get(), m_pin, m_position);
        *ppEnum = clone;
        if (!clone)
            return E_OUTOFMEMORY;
        clone->AddRef();
        return S_OK;
    }

private:
    ~OnePinEnum() override = default;

    ComPtr<IBaseFilter> m_owner;  // keeps the pin alive
    IPin *m_pin;
    ULONG m_position;
};

// IEnumMediaTypes with nothing in it: the connection type comes from upstream.
class EmptyTypeEnum final : public SingleInterfaceObject<IEnumMediaTypes, IID_IEnumMediaTypes> {
public:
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
        auto *clone = new (std::nothrow) EmptyTypeEnum;
        *ppEnum = clone;
        if (!clone)
            return E_OUTOFMEMORY;
        clone->AddRef();
        return S_OK;
    }

private:
    ~EmptyTypeEnum() override = default;
};

}  // namespace

// ---- Filter ----

ForeignSinkFilter::~ForeignSinkFilter()
{
    FreeMediaTypeFields(m_connection);
}

STDMETHODIMP ForeignSinkFilter::QueryInterface(REFIID riid, void **ppv)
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

STDMETHODIMP_(ULONG) ForeignSinkFilter::Release()
{
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

STDMETHODIMP ForeignSinkFilter::GetClassID(CLSID *pClassID)
{
    if (!pClassID)
        return E_POINTER;
    *pClassID = m_clsid;
    return S_OK;
}

STDMETHODIMP ForeignSinkFilter::Stop()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_state = State_Stopped;
    m_endOfStream = false;
    m_completionSent = false;
    StateChangedLocked(m_state);
    return S_OK;
}

STDMETHODIMP ForeignSinkFilter::Pause()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_state = State_Paused;
    StateChangedLocked(m_state);
    return S_OK;
}

STDMETHODIMP ForeignSinkFilter::Run(REFERENCE_TIME)
{
    IMediaEventSink *sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_state = State_Running;
        StateChangedLocked(m_state);
        // The end of the stream may have come while we were paused.
        sink = TakeCompletionLocked();
    }
    SendCompletion(sink);
    return S_OK;
}

STDMETHODIMP ForeignSinkFilter::GetState(DWORD, FILTER_STATE *State)
{
    if (!State)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_stateLock);
    *State = m_state;
    return S_OK;
}

STDMETHODIMP ForeignSinkFilter::SetSyncSource(IReferenceClock *pClock)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_clock = pClock;
    return S_OK;
}

STDMETHODIMP ForeignSinkFilter::GetSyncSource(IReferenceClock **pClock)
{
    if (!pClock)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_stateLock);
    *pClock = m_clock.Get();
    if (*pClock)
        (*pClock)->AddRef();
    return S_OK;
}

STDMETHODIMP ForeignSinkFilter::EnumPins(IEnumPins **ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    auto *pins = new (std::nothrow) OnePinEnum(this, m_pin, 0);
    *ppEnum = pins;
    if (!pins)
        return E_OUTOFMEMORY;
    pins->AddRef();
    return S_OK;
}

STDMETHODIMP ForeignSinkFilter::FindPin(LPCWSTR Id, IPin **ppPin)
{
    if (!ppPin)
        return E_POINTER;
    *ppPin = nullptr;
    if (!Id)
        return E_POINTER;
    if (std::wcscmp(Id, kPinId) != 0)
        return VFW_E_NOT_FOUND;
    *ppPin = m_pin;
    m_pin->AddRef();
    return S_OK;
}

STDMETHODIMP ForeignSinkFilter::QueryFilterInfo(FILTER_INFO *pInfo)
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

STDMETHODIMP ForeignSinkFilter::JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName)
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

STDMETHODIMP ForeignSinkFilter::QueryVendorInfo(LPWSTR *pVendorInfo)
{
    if (!pVendorInfo)
        return E_POINTER;
    *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

IMediaEventSink *ForeignSinkFilter::TakeCompletionLocked()
{
    if (m_state != State_Running || !m_endOfStream || m_completionSent || !m_eventSink)
        return nullptr;
    m_completionSent = true;
    m_eventSink->AddRef();
    return m_eventSink;
}

void ForeignSinkFilter::SendCompletion(IMediaEventSink *sink)
{
    if (!sink)
        return;
    sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this)));
    sink->Release();
}

// ---- Pin ----

STDMETHODIMP ForeignSinkPin::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin)
        *ppv = static_cast<IPin *>(this);
    else if (riid == IID_IMemInputPin)
        *ppv = static_cast<IMemInputPin *>(this);
    else if (!(*ppv = OtherInterface(riid)))
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) ForeignSinkPin::AddRef()
{
    return m_filter->AddRef();
}

STDMETHODIMP_(ULONG) ForeignSinkPin::Release()
{
    return m_filter->Release();
}

std::mutex &ForeignSinkPin::StateLock()
{
    return m_filter->m_stateLock;
}

FILTER_STATE ForeignSinkPin::StateLocked() const
{
    return m_filter->m_state;
}

bool ForeignSinkPin::ConnectedLocked() const
{
    return m_filter->m_peer.Get() != nullptr;
}

bool ForeignSinkPin::FlushingLocked() const
{
    return m_filter->m_flushing;
}

STDMETHODIMP ForeignSinkPin::Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *)
{
    if (!pReceivePin)
        return E_POINTER;
    return E_UNEXPECTED;  // an input pin only receives connections
}

STDMETHODIMP ForeignSinkPin::ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt)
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
    if (QueryAccept(pmt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const HRESULT hr = CopyMediaTypeFields(m_filter->m_connection, *pmt);
    if (FAILED(hr))
        return hr;
    m_filter->m_peer = pConnector;
    return S_OK;
}

STDMETHODIMP ForeignSinkPin::Disconnect()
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

STDMETHODIMP ForeignSinkPin::ConnectedTo(IPin **pPin)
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

STDMETHODIMP ForeignSinkPin::ConnectionMediaType(AM_MEDIA_TYPE *pmt)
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

STDMETHODIMP ForeignSinkPin::QueryPinInfo(PIN_INFO *pInfo)
{
    if (!pInfo)
        return E_POINTER;
    pInfo->pFilter = m_filter;
    m_filter->AddRef();
    lstrcpynW(pInfo->achName, kPinId, MAX_PIN_NAME);
    pInfo->dir = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP ForeignSinkPin::QueryDirection(PIN_DIRECTION *pPinDir)
{
    if (!pPinDir)
        return E_POINTER;
    *pPinDir = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP ForeignSinkPin::QueryId(LPWSTR *Id)
{
    if (!Id)
        return E_POINTER;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kPinId)));
    if (!*Id)
        return E_OUTOFMEMORY;
    std::memcpy(*Id, kPinId, sizeof(kPinId));
    return S_OK;
}

STDMETHODIMP ForeignSinkPin::EnumMediaTypes(IEnumMediaTypes **ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    auto *types = new (std::nothrow) EmptyTypeEnum;
    *ppEnum = types;
    if (!types)
        return E_OUTOFMEMORY;
    types->AddRef();
    return S_OK;
}

STDMETHODIMP ForeignSinkPin::EndOfStream()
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

STDMETHODIMP ForeignSinkPin::BeginFlush()
{
    std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
    m_filter->m_flushing = true;
    // A flush starts the stream over: a new end of stream completes it again.
    m_filter->m_endOfStream = false;
    m_filter->m_completionSent = false;
    return S_OK;
}

STDMETHODIMP ForeignSinkPin::EndFlush()
{
    std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
    m_filter->m_flushing = false;
    return S_OK;
}

STDMETHODIMP ForeignSinkPin::GetAllocator(IMemAllocator **ppAllocator)
{
    if (!ppAllocator)
        return E_POINTER;
    *ppAllocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP ForeignSinkPin::NotifyAllocator(IMemAllocator *pAllocator, BOOL)
{
    if (!pAllocator)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_filter->m_stateLock);
    m_filter->m_allocator = pAllocator;
    return S_OK;
}

STDMETHODIMP ForeignSinkPin::ReceiveMultiple(IMediaSample **pSamples, long nSamples, long *nSamplesProcessed)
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
