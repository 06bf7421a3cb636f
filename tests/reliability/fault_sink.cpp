/*
 * Implements a DirectShow renderer filter with one RGB24 video input pin that can be told to
 * misbehave, and records what the upstream side does to it. An upstream pin connects through
 * ReceiveConnection, may ask GetAllocator for an allocator that cuts the buffer size, reports its
 * choice through NotifyAllocator, then delivers samples to Receive, which accepts, refuses or
 * holds them as FaultSinkOptions says. Filter, pin and allocator write into one FaultSinkLog under
 * one mutex, and SinkLog returns a copy of it. CreateFaultSink hands over one reference, which
 * ReleaseSink gives back.
 */
#include "tests/reliability/fault_sink.h"

#include <wrl/client.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

using Microsoft::WRL::ComPtr;

namespace reliability {

namespace {

const WCHAR kSinkPinId[] = L"In";

// IMemAllocator over Wine's memory allocator that grants smaller buffers than asked.
class ShrinkingAllocator final : public IMemAllocator {
public:
    ShrinkingAllocator(IMemAllocator *inner, long shrinkBy, FaultSinkLog *log, std::mutex *lock)
        : m_inner(inner), m_shrinkBy(shrinkBy), m_log(log), m_lock(lock)
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
            *ppv = static_cast<IMemAllocator *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is copied to a local because m_ref no longer exists once the object has
        // deleted itself.
        const LONG count = InterlockedDecrement(&m_ref);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

    // Passes the request on with only cbBuffer changed, so the count, alignment and prefix reach
    // the inner allocator as asked. pActual is filled by the inner allocator and therefore shows
    // the caller the reduced size.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override
    {
        if (!pRequest || !pActual)
            return E_POINTER;
        ALLOCATOR_PROPERTIES smaller = *pRequest;
        // With m_shrinkBy 4, a request for 230400 bytes becomes 57600. A request for 3 bytes
        // divides to 0 and is raised to 1 below. The divisor must not be zero; GetAllocator
        // creates this object only when shrinkBy is above 0.
        smaller.cbBuffer = pRequest->cbBuffer / m_shrinkBy;
        if (smaller.cbBuffer < 1)
            smaller.cbBuffer = 1;
        const HRESULT hr = m_inner->SetProperties(&smaller, pActual);
        // Taken only after the inner call has returned, so the sink's mutex is not held during it.
        // The log keeps the size before shrinking next to the size granted, with 0 granted when
        // the inner call failed.
        std::lock_guard<std::mutex> lock(*m_lock);
        m_log->requestedBuffer = pRequest->cbBuffer;
        m_log->grantedBuffer = SUCCEEDED(hr) ? pActual->cbBuffer : 0;
        return hr;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override { return m_inner->GetProperties(pProps); }
    STDMETHODIMP Commit() override { return m_inner->Commit(); }
    STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStart, REFERENCE_TIME *pEnd,
                           DWORD dwFlags) override
    {
        return m_inner->GetBuffer(ppBuffer, pStart, pEnd, dwFlags);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample *pBuffer) override { return m_inner->ReleaseBuffer(pBuffer); }

private:
    ~ShrinkingAllocator() = default;
    // Starts at 0, so whoever creates the object must call AddRef before handing it out.
    volatile LONG m_ref = 0;
    ComPtr<IMemAllocator> m_inner;
    long m_shrinkBy;
    // Borrowed from the sink along with m_lock, with no reference held, so the sink must still
    // exist whenever SetProperties runs.
    FaultSinkLog *m_log;
    std::mutex *m_lock;
};

// Media type enumerator with nothing in it, returned by the pin's EnumMediaTypes. It has no
// position to track, so Reset does nothing and Clone simply makes a new one.
class EmptyTypeEnum final : public IEnumMediaTypes {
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
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG count = InterlockedDecrement(&m_ref);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override
    {
        if (!types)
            return E_POINTER;
        if (fetched)
            *fetched = 0;
        // Fewer items than requested means S_FALSE, and the list is empty, so only a request for
        // zero items is fully met.
        return count == 0 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP Clone(IEnumMediaTypes **ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = new (std::nothrow) EmptyTypeEnum;
        if (!*ppEnum)
            return E_OUTOFMEMORY;
        (*ppEnum)->AddRef();
        return S_OK;
    }

private:
    ~EmptyTypeEnum() = default;
    volatile LONG m_ref = 0;
};

// Enumerator over the sink's single pin. m_position is 0 while the pin is still to be returned and
// 1 once it has been returned or skipped; Clone copies it, so the clone continues from the same
// place.
class OnePinEnum final : public IEnumPins {
public:
    OnePinEnum(IBaseFilter *owner, IPin *pin, ULONG position) : m_owner(owner), m_pin(pin), m_position(position) {}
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
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG count = InterlockedDecrement(&m_ref);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }
    STDMETHODIMP Next(ULONG count, IPin **pins, ULONG *fetched) override
    {
        if (!pins)
            return E_POINTER;
        // A null fetched is accepted only for requests of at most one pin, where the return code
        // alone tells the caller how many came back.
        if (count > 1 && !fetched)
            return E_INVALIDARG;
        ULONG got = 0;
        if (count > 0 && m_position == 0) {
            pins[0] = m_pin;
            // The caller owns this reference. The pin forwards it to the filter, so a held pin
            // keeps the whole filter alive.
            m_pin->AddRef();
            m_position = 1;
            got = 1;
        }
        if (fetched)
            *fetched = got;
        // Next(2) from the start stores one pin, sets fetched to 1 and returns S_FALSE; Next(1)
        // returns S_OK, and a second Next(1) returns S_FALSE with 0 fetched.
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        // The unsigned subtraction cannot wrap because m_position is 0 or 1. From the start,
        // Skip(1) moves to 1 with S_OK, while Skip(2) exceeds the one pin left, stops at the end
        // and returns S_FALSE.
        if (count > 1 - m_position) {
            m_position = 1;
            return S_FALSE;
        }
        m_position += count;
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
        *ppEnum = new (std::nothrow) OnePinEnum(m_owner.Get(), m_pin, m_position);
        if (!*ppEnum)
            return E_OUTOFMEMORY;
        (*ppEnum)->AddRef();
        return S_OK;
    }

private:
    ~OnePinEnum() = default;
    volatile LONG m_ref = 0;
    ComPtr<IBaseFilter> m_owner;  // keeps the pin alive
    IPin *m_pin;
    ULONG m_position;
};

}  // namespace

// The filter and its pin in one object: the pin's reference count is the filter's.
// The graph calls the filter and IPin on its threads, Receive comes on the source's
// streaming thread; m_lock guards every field below it and is never held while
// calling out.
class FaultSink final : public IBaseFilter, public IAMFilterMiscFlags {
public:
    explicit FaultSink(const FaultSinkOptions &options)
        : m_options(options), m_pin(this), m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // The first three interfaces are bases of IBaseFilter, so one pointer serves them all.
        // IUnknown must give the same pointer on each query, since COM compares it to establish
        // identity.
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
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG count = InterlockedDecrement(&m_ref);
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

    // IPersist
    STDMETHODIMP GetClassID(CLSID *clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_NULL;
        return S_OK;
    }

    // IMediaFilter
    STDMETHODIMP Stop() override
    {
        // State and event change under one lock. A Receive woken by the event must take that lock
        // before it reads the state, so it finds State_Stopped and returns VFW_E_WRONG_STATE.
        // Clearing both end-of-stream flags lets the next run report completion again.
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = State_Stopped;
        m_endOfStream = false;
        m_completionSent = false;
        SetEvent(m_release);  // held samples go
        return S_OK;
    }
    STDMETHODIMP Pause() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = State_Paused;
        // Arms holding again after Stop has set the event. Run leaves the event alone, so without
        // this reset a later held sample would pass straight through.
        ResetEvent(m_release);
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME) override
    {
        // Covers an end of stream that arrived while paused: EndOfStream only noted it, and the
        // completion goes out here. The pointer is collected under the lock and used after the
        // inner scope has released it.
        IMediaEventSink *sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_state = State_Running;
            sink = TakeCompletion();
        }
        SendCompletion(sink);
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD, FILTER_STATE *state) override
    {
        if (!state)
            return E_POINTER;
        // State changes finish inside Stop, Pause and Run, so there is no transition to wait for
        // and the timeout argument is ignored.
        std::lock_guard<std::mutex> lock(m_lock);
        *state = m_state;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock *) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock **clock) override
    {
        if (!clock)
            return E_POINTER;
        *clock = nullptr;
        return S_OK;
    }

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = new (std::nothrow) OnePinEnum(this, &m_pin, 0);
        if (!*ppEnum)
            return E_OUTOFMEMORY;
        (*ppEnum)->AddRef();
        return S_OK;
    }
    STDMETHODIMP FindPin(LPCWSTR id, IPin **ppPin) override
    {
        if (!id || !ppPin)
            return E_POINTER;
        if (wcscmp(id, kSinkPinId) != 0) {
            *ppPin = nullptr;
            return VFW_E_NOT_FOUND;
        }
        *ppPin = &m_pin;
        // Raises the filter's own count, because the pin has none.
        m_pin.AddRef();
        return S_OK;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override
    {
        if (!info)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        // wcsncpy does not terminate a name that fills the limit, so the last element is set to
        // zero separately and longer names are cut.
        wcsncpy(info->achName, m_name.c_str(), MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = 0;
        info->pGraph = m_graph;
        // The caller receives a counted reference to the graph and must release it, although the
        // sink itself holds none.
        if (m_graph)
            m_graph->AddRef();
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_graph = graph;  // weak: the graph owns us
        m_name = name ? name : L"";
        // Cleared first so that leaving the graph, or joining one without IMediaEventSink, leaves
        // no old pointer behind. TakeCompletion treats null as nobody to notify.
        m_eventSink = nullptr;
        if (graph) {
            IMediaEventSink *sink = nullptr;
            if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&sink)))) {
                m_eventSink = sink;
                sink->Release();  // weak, part of the graph
            }
        }
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR *) override { return E_NOTIMPL; }

    // IAMFilterMiscFlags: the graph waits for EC_COMPLETE from every renderer.
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // Returns a copy taken under the lock, so a test can poll it, for instance for heldNow, while
    // another thread is waiting inside Receive.
    FaultSinkLog Log()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_log;
    }

private:
    // The input pin, a member of the filter with its own COM identity: querying it for IUnknown
    // gives the pin, not the filter. It keeps no state besides the owner pointer, and its methods
    // use the owner's fields under the owner's lock.
    class Pin final : public IPin, public IMemInputPin {
    public:
        explicit Pin(FaultSink *owner) : m_owner(owner) {}

        STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
        {
            if (!ppv)
                return E_POINTER;
            if (riid == IID_IUnknown || riid == IID_IPin)
                *ppv = static_cast<IPin *>(this);
            else if (riid == IID_IMemInputPin)
                *ppv = static_cast<IMemInputPin *>(this);
            else {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            AddRef();
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }

        // IPin
        STDMETHODIMP Connect(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
        STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *mt) override
        {
            if (!connector || !mt)
                return E_POINTER;
            // Compared with S_OK rather than tested with FAILED, because QueryAccept rejects a
            // type with S_FALSE, which counts as success.
            if (QueryAccept(mt) != S_OK)
                return VFW_E_TYPE_NOT_ACCEPTED;
            std::lock_guard<std::mutex> lock(m_owner->m_lock);
            if (m_owner->m_peer)
                return VFW_E_ALREADY_CONNECTED;
            // Holds a reference to the upstream pin until Disconnect. A non-null m_peer is also
            // what marks the pin as connected.
            m_owner->m_peer = connector;
            return S_OK;
        }
        STDMETHODIMP Disconnect() override
        {
            std::lock_guard<std::mutex> lock(m_owner->m_lock);
            if (!m_owner->m_peer)
                return S_FALSE;
            // Drops the references to the peer and to the allocator it chose. m_offered stays
            // until GetAllocator replaces it or the filter is destroyed.
            m_owner->m_peer.Reset();
            m_owner->m_allocator.Reset();
            return S_OK;
        }
        STDMETHODIMP ConnectedTo(IPin **pin) override
        {
            if (!pin)
                return E_POINTER;
            std::lock_guard<std::mutex> lock(m_owner->m_lock);
            *pin = m_owner->m_peer.Get();
            if (!*pin)
                return VFW_E_NOT_CONNECTED;
            (*pin)->AddRef();
            return S_OK;
        }
        // Builds the answer from the one accepted pair of GUIDs instead of storing the type passed
        // to ReceiveConnection. The format block stays null, so the caller has nothing to free in
        // it.
        STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *mt) override
        {
            if (!mt)
                return E_POINTER;
            std::lock_guard<std::mutex> lock(m_owner->m_lock);
            if (!m_owner->m_peer)
                return VFW_E_NOT_CONNECTED;
            *mt = AM_MEDIA_TYPE{};
            mt->majortype = MEDIATYPE_Video;
            mt->subtype = MEDIASUBTYPE_RGB24;
            return S_OK;
        }
        STDMETHODIMP QueryPinInfo(PIN_INFO *info) override
        {
            if (!info)
                return E_POINTER;
            info->pFilter = m_owner;
            // The caller must release the filter returned in pFilter.
            m_owner->AddRef();
            info->dir = PINDIR_INPUT;
            wcscpy(info->achName, kSinkPinId);
            return S_OK;
        }
        STDMETHODIMP QueryDirection(PIN_DIRECTION *dir) override
        {
            if (!dir)
                return E_POINTER;
            *dir = PINDIR_INPUT;
            return S_OK;
        }
        STDMETHODIMP QueryId(LPWSTR *id) override
        {
            if (!id)
                return E_POINTER;
            *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kSinkPinId)));
            if (!*id)
                return E_OUTOFMEMORY;
            // sizeof covers the terminator too: the two letters and the zero make three WCHARs.
            // The caller frees the string with CoTaskMemFree.
            std::memcpy(*id, kSinkPinId, sizeof(kSinkPinId));
            return S_OK;
        }
        STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *mt) override
        {
            if (!mt)
                return E_POINTER;
            // Only the major type and subtype matter; frame size and the rest of the format are
            // not examined.
            return IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB24)
                       ? S_OK
                       : S_FALSE;
        }
        STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override
        {
            if (!ppEnum)
                return E_POINTER;
            *ppEnum = new (std::nothrow) EmptyTypeEnum;
            if (!*ppEnum)
                return E_OUTOFMEMORY;
            (*ppEnum)->AddRef();
            return S_OK;
        }
        STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
        // Counts the call and remembers the end of stream in whatever state the filter is.
        // Completion is sent at once only when running; when paused it waits for Run.
        STDMETHODIMP EndOfStream() override
        {
            IMediaEventSink *sink = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_owner->m_lock);
                ++m_owner->m_log.endOfStreamCalls;
                m_owner->m_endOfStream = true;
                if (m_owner->m_state == State_Running)
                    sink = m_owner->TakeCompletion();
            }
            m_owner->SendCompletion(sink);
            return S_OK;
        }
        STDMETHODIMP BeginFlush() override
        {
            // Lets a held sample go without changing the filter state, so that Receive returns
            // S_OK unless the filter is stopped.
            SetEvent(m_owner->m_release);
            return S_OK;
        }
        STDMETHODIMP EndFlush() override
        {
            std::lock_guard<std::mutex> lock(m_owner->m_lock);
            // Holding resumes after a flush only if the filter is active. In the stopped state the
            // event stays set, as Stop left it.
            if (m_owner->m_state != State_Stopped)
                ResetEvent(m_owner->m_release);
            return S_OK;
        }
        STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

        // IMemInputPin
        STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override
        {
            if (!ppAllocator)
                return E_POINTER;
            *ppAllocator = nullptr;
            // With shrinkBy at 0 or below the pin offers no allocator, and the upstream pin has to
            // supply one.
            if (m_owner->m_options.shrinkBy <= 0)
                return VFW_E_NO_ALLOCATOR;
            ComPtr<IMemAllocator> inner;
            HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                          reinterpret_cast<void **>(inner.GetAddressOf()));
            if (FAILED(hr))
                return hr;
            auto *offered = new (std::nothrow)
                ShrinkingAllocator(inner.Get(), m_owner->m_options.shrinkBy, &m_owner->m_log, &m_owner->m_lock);
            if (!offered)
                return E_OUTOFMEMORY;
            // This reference is the caller's; the assignment to m_offered below adds a second one
            // for the sink.
            offered->AddRef();
            std::lock_guard<std::mutex> lock(m_owner->m_lock);
            m_owner->m_offered = offered;
            *ppAllocator = offered;
            return S_OK;
        }
        STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL) override
        {
            if (!allocator)
                return E_POINTER;
            std::lock_guard<std::mutex> lock(m_owner->m_lock);
            // Compares with the allocator last handed out by GetAllocator. If none was offered,
            // m_offered is null and whatever the peer reports counts as foreign. The log records
            // that even when the option then makes the call fail, in which case m_allocator stays
            // as it was.
            if (allocator != m_owner->m_offered.Get()) {
                m_owner->m_log.notifiedForeignAllocator = true;
                if (m_owner->m_options.onlyOwnAllocator)
                    return E_FAIL;
            }
            m_owner->m_allocator = allocator;
            return S_OK;
        }
        STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }
        // Logs the sample, then picks one of three outcomes: wrong state when stopped, an
        // immediate answer when not holding, or a wait on m_release. The sample is used only
        // during the call, so no reference to it is taken.
        STDMETHODIMP Receive(IMediaSample *sample) override
        {
            if (!sample)
                return E_POINTER;
            {
                std::lock_guard<std::mutex> lock(m_owner->m_lock);
                FaultSinkLog &log = m_owner->m_log;
                // Counted before the state check, so calls made while stopped are logged and also
                // use up acceptCount.
                ++log.receiveCalls;
                log.lastSampleSize = sample->GetSize();
                log.lastActual = sample->GetActualDataLength();
                if (m_owner->m_state == State_Stopped)
                    return VFW_E_WRONG_STATE;
                if (!m_owner->m_options.holdSamples) {
                    // With acceptCount 3, calls 1 to 3 return S_OK and the fourth onwards return
                    // the configured refusal. With 0 the first sample is already refused.
                    if (log.receiveCalls <= m_owner->m_options.acceptCount)
                        return S_OK;
                    return m_owner->m_options.refusal;
                }
                // Raised before the lock is dropped, so a nonzero heldNow tells a test that a
                // Receive call has reached the hold.
                ++log.heldNow;
            }
            // Without the lock: Stop and BeginFlush take it to let the sample go.
            const bool released = WaitForSingleObject(m_owner->m_release, 10000) == WAIT_OBJECT_0;
            // The state is read afresh because it may have changed during the wait. The wait ends
            // after 10 seconds at the latest; a timeout is counted in holdsTimedOut but does not
            // alter the return value.
            std::lock_guard<std::mutex> lock(m_owner->m_lock);
            --m_owner->m_log.heldNow;
            if (!released)
                ++m_owner->m_log.holdsTimedOut;
            return m_owner->m_state == State_Stopped ? VFW_E_WRONG_STATE : S_OK;
        }
        STDMETHODIMP ReceiveMultiple(IMediaSample **samples, long count, long *processed) override
        {
            if (!samples || !processed)
                return E_POINTER;
            *processed = 0;
            for (long i = 0; i < count; ++i) {
                // Each sample goes through the same logging and fault rules as a single Receive.
                // The first result other than S_OK ends the batch, and processed then holds the
                // number accepted before it: if the third of five is refused, it is 2.
                const HRESULT hr = Receive(samples[i]);
                if (hr != S_OK)
                    return hr;
                ++*processed;
            }
            return S_OK;
        }
        STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

    private:
        FaultSink *m_owner;
    };

    // Private, so the object goes away through Release when the last filter or pin reference is
    // dropped.
    ~FaultSink() { CloseHandle(m_release); }

    // Caller holds m_lock. The notice is sent outside it: the graph may be calling
    // into us with its own lock held.
    IMediaEventSink *TakeCompletion()
    {
        if (!m_endOfStream || m_completionSent || !m_eventSink)
            return nullptr;
        // Set before the notice is sent, so a concurrent Run and EndOfStream cannot both send it.
        // Stop clears it.
        m_completionSent = true;
        // Keeps the event sink alive between unlocking and Notify, since the member is a weak
        // pointer. SendCompletion releases this reference.
        m_eventSink->AddRef();
        return m_eventSink;
    }
    void SendCompletion(IMediaEventSink *sink)
    {
        if (!sink)
            return;
        // EC_COMPLETE carries the IBaseFilter pointer of the renderer that finished, hence the
        // cast to that exact interface before the conversion to an integer.
        sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this)));
        sink->Release();
    }

    volatile LONG m_ref = 0;
    const FaultSinkOptions m_options;
    // Shares the filter's lifetime and must not be deleted separately. Its constructor only stores
    // the owner pointer, so it can run while the filter is still being built.
    Pin m_pin;

    std::mutex m_lock;
    FILTER_STATE m_state = State_Stopped;
    IFilterGraph *m_graph = nullptr;
    IMediaEventSink *m_eventSink = nullptr;
    std::wstring m_name;
    ComPtr<IPin> m_peer;
    // The allocator last returned by GetAllocator, kept so that NotifyAllocator can recognise it.
    ComPtr<IMemAllocator> m_offered;
    ComPtr<IMemAllocator> m_allocator;
    bool m_endOfStream = false;
    bool m_completionSent = false;
    FaultSinkLog m_log;
    HANDLE m_release;  // manual-reset: set while held samples may go
};

// On success the caller owns one reference. The new object starts with a count of 0 and the AddRef
// here makes it 1.
HRESULT CreateFaultSink(const FaultSinkOptions &options, FaultSink **sink)
{
    if (!sink)
        return E_POINTER;
    *sink = new (std::nothrow) FaultSink(options);
    if (!*sink)
        return E_OUTOFMEMORY;
    (*sink)->AddRef();
    return S_OK;
}

// Adds no reference, so the result is valid only while the sink is kept alive by another one.
IBaseFilter *AsFilter(FaultSink *sink)
{
    return sink;
}

// The sink must not be null, unlike in ReleaseSink, which accepts null and returns 0.
FaultSinkLog SinkLog(FaultSink *sink)
{
    return sink->Log();
}

// Returns the references that remain, so a test can see whether something else still holds the
// filter or its pin; 0 means the sink is gone.
ULONG ReleaseSink(FaultSink *sink)
{
    return sink ? sink->Release() : 0;
}

}  // namespace reliability
