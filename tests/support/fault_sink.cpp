#include "tests/support/fault_sink.h"

#include <wrl/client.h>

#include <mutex>
#include <new>

#include "tools/stream_sink/foreign_sink_base.h"

using Microsoft::WRL::ComPtr;

namespace reliability {

namespace {

// IMemAllocator over Wine's memory allocator that grants smaller buffers than asked,
// or whose Commit runs out of memory after a number of calls.
class ShrinkingAllocator final : public SingleInterfaceObject<IMemAllocator, IID_IMemAllocator> {
public:
    ShrinkingAllocator(IMemAllocator *inner, long shrinkBy, long commitsAllowed, FaultSinkLog *log, std::mutex *lock)
        : m_inner(inner), m_shrinkBy(shrinkBy), m_commitsLeft(commitsAllowed), m_log(log), m_lock(lock)
    {
    }

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override
    {
        if (!pRequest || !pActual)
            return E_POINTER;
        ALLOCATOR_PROPERTIES smaller = *pRequest;
        smaller.cbBuffer = pRequest->cbBuffer / m_shrinkBy;
        if (smaller.cbBuffer < 1)
            smaller.cbBuffer = 1;
        const HRESULT hr = m_inner->SetProperties(&smaller, pActual);
        std::lock_guard<std::mutex> lock(*m_lock);
        m_log->requestedBuffer = pRequest->cbBuffer;
        m_log->grantedBuffer = SUCCEEDED(hr) ? pActual->cbBuffer : 0;
        return hr;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override { return m_inner->GetProperties(pProps); }
    STDMETHODIMP Commit() override
    {
        {
            std::lock_guard<std::mutex> lock(*m_lock);
            if (m_commitsLeft == 0)
                return E_OUTOFMEMORY;
            if (m_commitsLeft > 0)
                --m_commitsLeft;
        }
        return m_inner->Commit();
    }
    STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStart, REFERENCE_TIME *pEnd,
                           DWORD dwFlags) override
    {
        return m_inner->GetBuffer(ppBuffer, pStart, pEnd, dwFlags);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample *pBuffer) override { return m_inner->ReleaseBuffer(pBuffer); }

private:
    ~ShrinkingAllocator() override = default;

    ComPtr<IMemAllocator> m_inner;
    long m_shrinkBy;
    long m_commitsLeft;
    FaultSinkLog *m_log;
    std::mutex *m_lock;
};

}  // namespace

// The graph calls the filter and IPin on its threads, Receive comes on the source's
// streaming thread; the state lock guards the fields below as well as the skeleton's.
class FaultSink final : public ForeignSinkFilter {
public:
    explicit FaultSink(const FaultSinkOptions &options)
        : ForeignSinkFilter(CLSID_NULL, &m_pin), m_options(options), m_pin(this),
          m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }

    FaultSinkLog Log()
    {
        std::lock_guard<std::mutex> lock(StateLock());
        return m_log;
    }

private:
    class Pin final : public ForeignSinkPin {
    public:
        explicit Pin(FaultSink *owner) : ForeignSinkPin(owner), m_owner(owner) {}

        // IPin
        STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *mt) override
        {
            if (!mt)
                return E_POINTER;
            return IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB24)
                       ? S_OK
                       : S_FALSE;
        }
        STDMETHODIMP EndOfStream() override
        {
            if (m_owner->m_options.inEndOfStream) {
                const ComPtr<IBaseFilter> alive(m_owner);
                m_owner->m_options.inEndOfStream();
            }
            {
                std::lock_guard<std::mutex> lock(StateLock());
                ++m_owner->m_log.endOfStreamCalls;
            }
            return ForeignSinkPin::EndOfStream();
        }
        STDMETHODIMP BeginFlush() override
        {
            SetEvent(m_owner->m_release);
            return ForeignSinkPin::BeginFlush();
        }
        STDMETHODIMP EndFlush() override
        {
            ForeignSinkPin::EndFlush();
            std::lock_guard<std::mutex> lock(StateLock());
            if (StateLocked() != State_Stopped)
                ResetEvent(m_owner->m_release);
            return S_OK;
        }

        // IMemInputPin
        STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override
        {
            if (!ppAllocator)
                return E_POINTER;
            *ppAllocator = nullptr;
            if (m_owner->m_options.shrinkBy <= 0)
                return VFW_E_NO_ALLOCATOR;
            ComPtr<IMemAllocator> inner;
            HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                          reinterpret_cast<void **>(inner.GetAddressOf()));
            if (FAILED(hr))
                return hr;
            auto *offered = new (std::nothrow)
                ShrinkingAllocator(inner.Get(), m_owner->m_options.shrinkBy,
                                                                 m_owner->m_options.commitsAllowed, &m_owner->m_log,
                                                                 &StateLock());
            if (!offered)
                return E_OUTOFMEMORY;
            offered->AddRef();
            std::lock_guard<std::mutex> lock(StateLock());
            m_owner->m_offered = offered;
            *ppAllocator = offered;
            return S_OK;
        }
        STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override
        {
            if (!allocator)
                return E_POINTER;
            {
                std::lock_guard<std::mutex> lock(StateLock());
                if (allocator != m_owner->m_offered.Get()) {
                    m_owner->m_log.notifiedForeignAllocator = true;
                    if (m_owner->m_options.onlyOwnAllocator)
                        return E_FAIL;
                }
            }
            return ForeignSinkPin::NotifyAllocator(allocator, readOnly);
        }
        STDMETHODIMP Receive(IMediaSample *sample) override
        {
            if (!sample)
                return E_POINTER;
            if (m_owner->m_options.inReceive) {
                long call = 0;
                {
                    std::lock_guard<std::mutex> lock(StateLock());
                    call = m_owner->m_log.receiveCalls + 1;
                }
                const ComPtr<IBaseFilter> alive(m_owner);
                m_owner->m_options.inReceive(call);
            }
            {
                std::lock_guard<std::mutex> lock(StateLock());
                FaultSinkLog &log = m_owner->m_log;
                ++log.receiveCalls;
                log.lastSampleSize = sample->GetSize();
                log.lastActual = sample->GetActualDataLength();
                if (StateLocked() == State_Stopped)
                    return VFW_E_WRONG_STATE;
                if (!m_owner->m_options.holdSamples) {
                    if (log.receiveCalls <= m_owner->m_options.acceptCount)
                        return S_OK;
                    return m_owner->m_options.refusal;
                }
                ++log.heldNow;
            }
            // Without the lock: Stop and BeginFlush take it to let the sample go.
            const bool released = WaitForSingleObject(m_owner->m_release, 10000) == WAIT_OBJECT_0;
            std::lock_guard<std::mutex> lock(StateLock());
            --m_owner->m_log.heldNow;
            if (!released)
                ++m_owner->m_log.holdsTimedOut;
            return StateLocked() == State_Stopped ? VFW_E_WRONG_STATE : S_OK;
        }

    private:
        FaultSink *m_owner;
    };

    ~FaultSink() override { CloseHandle(m_release); }

    void StateChangedLocked(FILTER_STATE state) override
    {
        if (state == State_Stopped)
            SetEvent(m_release);  // held samples go
        else if (state == State_Paused)
            ResetEvent(m_release);
    }

    const FaultSinkOptions m_options;
    Pin m_pin;

    // Guarded by the state lock.
    ComPtr<IMemAllocator> m_offered;
    FaultSinkLog m_log;
    HANDLE m_release;  // manual-reset: set while held samples may go
};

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

IBaseFilter *AsFilter(FaultSink *sink)
{
    return sink;
}

FaultSinkLog SinkLog(FaultSink *sink)
{
    return sink->Log();
}

ULONG ReleaseSink(FaultSink *sink)
{
    return sink ? sink->Release() : 0;
}

}  // namespace reliability
