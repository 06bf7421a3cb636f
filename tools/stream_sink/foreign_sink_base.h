#pragma once
// The skeleton of a downstream filter as somebody else would write it: plain COM, one
// input pin ("In") with IPin and IMemInputPin, nothing from our base classes. A sink
// derives a pin that says which types it takes and what Receive does, and a filter
// that owns that pin; the connection, the state and the completion notice live here.
//
// Threading: the graph calls the filter and IPin on its control thread, Receive comes
// on the upstream filter's streaming thread. The filter's state lock guards every
// field of ForeignSinkFilter; it is never held while calling out of the sink, and the
// hooks called under it must not call out either.
#include <windows.h>
#include <dshow.h>

#include <wrl/client.h>

#include <mutex>
#include <string>

// IUnknown for a small heap object with one interface (an enumerator, an allocator
// wrapper): born with no references, it deletes itself with its last.
template <class Interface, const IID &kInterfaceId>
class SingleInterfaceObject : public Interface {
public:
    SingleInterfaceObject() = default;
    SingleInterfaceObject(const SingleInterfaceObject &) = delete;
    SingleInterfaceObject &operator=(const SingleInterfaceObject &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == kInterfaceId) {
            *ppv = static_cast<Interface *>(this);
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

protected:
    virtual ~SingleInterfaceObject() = default;

private:
    volatile LONG m_cRef = 0;
};

class ForeignSinkFilter;

// The input pin. Its reference count is the filter's (the filter owns it).
class ForeignSinkPin : public IPin, public IMemInputPin {
public:
    explicit ForeignSinkPin(ForeignSinkFilter *filter) : m_filter(filter) {}
    ForeignSinkPin(const ForeignSinkPin &) = delete;
    ForeignSinkPin &operator=(const ForeignSinkPin &) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin; QueryAccept is the derived pin's.
    STDMETHODIMP Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR *Id) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin; Receive is the derived pin's. By default no allocator is offered
    // and whichever the upstream pin chose is kept.
    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveMultiple(IMediaSample **pSamples, long nSamples, long *nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

protected:
    // Another interface of the pin (already cast), or nullptr; QueryInterface adds the reference.
    virtual void *OtherInterface(REFIID) { return nullptr; }

    // For Receive and the derived pin's overrides.
    std::mutex &StateLock();
    // Caller holds StateLock().
    FILTER_STATE StateLocked() const;
    bool ConnectedLocked() const;
    bool FlushingLocked() const;

private:
    ForeignSinkFilter *m_filter;
};

// The filter: a renderer (IAMFilterMiscFlags) that sends EC_COMPLETE once per run,
// when the end of stream has come and the filter runs.
class ForeignSinkFilter : public IBaseFilter, public IAMFilterMiscFlags {
public:
    // `pin` is the derived filter's member; it is not used before the first call.
    ForeignSinkFilter(const CLSID &clsid, ForeignSinkPin *pin) : m_clsid(clsid), m_pin(pin) {}
    virtual ~ForeignSinkFilter();
    ForeignSinkFilter(const ForeignSinkFilter &) = delete;
    ForeignSinkFilter &operator=(const ForeignSinkFilter &) = delete;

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

protected:
    std::mutex &StateLock() { return m_stateLock; }
    // Called under the state lock by Stop, Pause and Run once the state is set.
    virtual void StateChangedLocked(FILTER_STATE) {}

private:
    friend class ForeignSinkPin;

    // Takes the completion notice due, if any; the caller sends it outside the lock,
    // since the graph may be calling into us with its own lock held.
    IMediaEventSink *TakeCompletionLocked();
    void SendCompletion(IMediaEventSink *sink);

    volatile LONG m_cRef = 0;
    const CLSID m_clsid;
    ForeignSinkPin *const m_pin;

    std::mutex m_stateLock;  // guards every field below
    FILTER_STATE m_state = State_Stopped;
    Microsoft::WRL::ComPtr<IReferenceClock> m_clock;
    IFilterGraph *m_graph = nullptr;         // weak: the graph owns us
    IMediaEventSink *m_eventSink = nullptr;  // weak, part of the graph
    std::wstring m_name;
    Microsoft::WRL::ComPtr<IPin> m_peer;
    AM_MEDIA_TYPE m_connection = {};
    Microsoft::WRL::ComPtr<IMemAllocator> m_allocator;
    bool m_flushing = false;
    bool m_endOfStream = false;     // this run's EndOfStream arrived
    bool m_completionSent = false;  // this run's EC_COMPLETE went out
};
