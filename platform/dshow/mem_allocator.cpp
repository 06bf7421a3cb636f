#include "platform/dshow/mem_allocator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/background_free.h"
#include "platform/dshow/media_type.h"

// One buffer of the allocator. Its reference count reaching 0 gives it back.
class CMemAllocator::Sample final : public IMediaSample2 {
public:
    Sample(CMemAllocator *owner, BYTE *buffer, LONG size) : m_pOwner(owner), m_pBuffer(buffer), m_lSize(size)
    {
        Reset();
    }
    ~Sample() { ClearType(); }
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;

    // Fresh properties for the next holder.
    void Reset()
    {
        ClearType();
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        m_dwStreamId = AM_STREAM_MEDIA;
        m_tStart = m_tStop = 0;
        m_llMediaStart = m_llMediaStop = 0;
        m_bMediaTimeValid = false;
        m_lActual = m_lSize;
    }
    void HandOut() { m_cRef.store(1); }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
            *ppv = static_cast<IMediaSample2 *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG count = --m_cRef;
        if (count == 0) {
            // The owner's reference taken at GetBuffer goes last: nothing of this
            // object is touched after it.
            CMemAllocator *owner = m_pOwner;
            owner->TakeBack(this);
            owner->Release();
        }
        return count;
    }

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE **ppBuffer) override
    {
        if (!ppBuffer)
            return E_POINTER;
        *ppBuffer = m_pBuffer;
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return m_lSize; }
    STDMETHODIMP GetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) override
    {
        if (!pTimeStart || !pTimeEnd)
            return E_POINTER;
        if (!(m_dwFlags & AM_SAMPLE_TIMEVALID))
            return VFW_E_SAMPLE_TIME_NOT_SET;
        *pTimeStart = m_tStart;
        if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
            *pTimeEnd = m_tStart + 1;
            return VFW_S_NO_STOP_TIME;
        }
        *pTimeEnd = m_tStop;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) override
    {
        m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        if (pTimeStart) {
            m_tStart = *pTimeStart;
            m_dwFlags |= AM_SAMPLE_TIMEVALID;
            if (pTimeEnd) {
                m_tStop = *pTimeEnd;
                m_dwFlags |= AM_SAMPLE_STOPVALID;
            }
        }
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override { return SetFlag(AM_SAMPLE_SPLICEPOINT, bIsSyncPoint); }
    STDMETHODIMP IsPreroll() override { return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override { return SetFlag(AM_SAMPLE_PREROLL, bIsPreroll); }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_lActual; }
    STDMETHODIMP SetActualDataLength(LONG length) override
    {
        if (length < 0 || length > m_lSize)
            return VFW_E_BUFFER_OVERFLOW;
        m_lActual = length;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **ppMediaType) override
    {
        if (!ppMediaType)
            return E_POINTER;
        *ppMediaType = nullptr;
        if (!m_pMediaType)
            return S_FALSE;
        *ppMediaType = CreateMediaType(m_pMediaType);
        return *ppMediaType ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *pMediaType) override
    {
        ClearType();
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        if (!pMediaType)
            return S_OK;
        m_pMediaType = CreateMediaType(pMediaType);
        if (!m_pMediaType)
            return E_OUTOFMEMORY;
        m_dwFlags |= AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    STDMETHODIMP IsDiscontinuity() override { return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override
    {
        return SetFlag(AM_SAMPLE_DATADISCONTINUITY, bDiscontinuity);
    }
    STDMETHODIMP GetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) override
    {
        if (!pTimeStart || !pTimeEnd)
            return E_POINTER;
        if (!m_bMediaTimeValid)
            return VFW_E_MEDIA_TIME_NOT_SET;
        *pTimeStart = m_llMediaStart;
        *pTimeEnd = m_llMediaStop;
        return S_OK;
    }
    STDMETHODIMP SetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) override
    {
        if (!pTimeStart || !pTimeEnd) {
            m_bMediaTimeValid = false;
            return S_OK;
        }
        m_llMediaStart = *pTimeStart;
        m_llMediaStop = *pTimeEnd;
        m_bMediaTimeValid = true;
        return S_OK;
    }

    // IMediaSample2: the record up to cbData bytes; the buffer itself cannot be changed.
    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE *pbProperties) override
    {
        if (cbProperties == 0)
            return S_OK;
        if (!pbProperties)
            return E_POINTER;
        AM_SAMPLE2_PROPERTIES props = {};
        props.cbData = cbProperties < sizeof(props) ? cbProperties : sizeof(props);
        props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
        props.dwSampleFlags = m_dwFlags;
        props.lActual = m_lActual;
        props.tStart = m_tStart;
        props.tStop = m_tStop;
        props.dwStreamId = m_dwStreamId;
        props.pMediaType = m_pMediaType;
        props.pbBuffer = m_pBuffer;
        props.cbBuffer = m_lSize;
        std::memcpy(pbProperties, &props, props.cbData);
        return S_OK;
    }
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE *pbProperties) override
    {
        if (cbProperties == 0)
            return S_OK;
        if (!pbProperties)
            return E_POINTER;
        AM_SAMPLE2_PROPERTIES props = {};
        if (cbProperties > sizeof(props))
            return E_INVALIDARG;
        std::memcpy(&props, pbProperties, cbProperties);
        const DWORD given = cbProperties;
        auto has = [given](size_t end) { return given >= end; };
        if (has(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) + sizeof(props.pbBuffer)) && props.pbBuffer &&
            props.pbBuffer != m_pBuffer)
            return E_INVALIDARG;
        if (has(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer) + sizeof(props.cbBuffer)) && props.cbBuffer &&
            props.cbBuffer != m_lSize)
            return E_INVALIDARG;
        if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof(props.lActual)) &&
            (props.lActual < 0 || props.lActual > m_lSize))
            return VFW_E_BUFFER_OVERFLOW;
        if (has(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof(props.pMediaType))) {
            const DWORD flags = has(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof(props.dwSampleFlags))
                                    ? props.dwSampleFlags
                                    : m_dwFlags;
            // The sample keeps a copy of a type it is told changed, and no type otherwise.
            if ((flags & AM_SAMPLE_TYPECHANGED) && props.pMediaType) {
                if (props.pMediaType != m_pMediaType) {
                    AM_MEDIA_TYPE *copy = CreateMediaType(props.pMediaType);
                    if (!copy)
                        return E_OUTOFMEMORY;
                    ClearType();
                    m_pMediaType = copy;
                }
            } else {
                ClearType();
            }
        }
        if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags) + sizeof(props.dwTypeSpecificFlags)))
            m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
        if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof(props.dwSampleFlags)))
            m_dwFlags = props.dwSampleFlags;
        if (has(offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof(props.lActual)))
            m_lActual = props.lActual;
        if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStart) + sizeof(props.tStart)))
            m_tStart = props.tStart;
        if (has(offsetof(AM_SAMPLE2_PROPERTIES, tStop) + sizeof(props.tStop)))
            m_tStop = props.tStop;
        if (has(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) + sizeof(props.dwStreamId)))
            m_dwStreamId = props.dwStreamId;
        if (!m_pMediaType)
            m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }

private:
    HRESULT SetFlag(DWORD flag, BOOL on)
    {
        if (on)
            m_dwFlags |= flag;
        else
            m_dwFlags &= ~flag;
        return S_OK;
    }
    void ClearType()
    {
        if (m_pMediaType)
            DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }

    std::atomic<ULONG> m_cRef{0};
    CMemAllocator *const m_pOwner;
    BYTE *const m_pBuffer;
    const LONG m_lSize;
    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    REFERENCE_TIME m_tStart = 0, m_tStop = 0;
    LONGLONG m_llMediaStart = 0, m_llMediaStop = 0;
    bool m_bMediaTimeValid = false;
    LONG m_lActual = 0;
    AM_MEDIA_TYPE *m_pMediaType = nullptr;
};

CMemAllocator *CMemAllocator::Create()
{
    return new (std::nothrow) CMemAllocator;
}

CMemAllocator::CMemAllocator()
    : m_cRef(1), m_props{}, m_bSizeSet(false), m_bCommitted(false), m_decommits(0), m_pMemory(nullptr), m_bHandedOut(false)
{
    InitializeCriticalSection(&m_lock);
    InitializeConditionVariable(&m_freed);
}

CMemAllocator::~CMemAllocator()
{
    // The last reference: every sample is back (each held one).
    FreeMemoryLocked();
    DeleteCriticalSection(&m_lock);
}

STDMETHODIMP CMemAllocator::QueryInterface(REFIID riid, void **ppv)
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

STDMETHODIMP_(ULONG) CMemAllocator::AddRef()
{
    return ++m_cRef;
}

STDMETHODIMP_(ULONG) CMemAllocator::Release()
{
    const ULONG count = --m_cRef;
    if (count == 0)
        delete this;
    return count;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual)
{
    if (!pRequest || !pActual)
        return E_POINTER;
    if (pRequest->cbAlign <= 0 || (pRequest->cbAlign & (pRequest->cbAlign - 1)) != 0)
        return VFW_E_BADALIGN;
    if (pRequest->cBuffers <= 0 || pRequest->cbBuffer <= 0 || pRequest->cbPrefix < 0)
        return E_INVALIDARG;
    // Each buffer's prefix plus data starts on the alignment.
    const int64_t align = pRequest->cbAlign;
    int64_t stride = static_cast<int64_t>(pRequest->cbBuffer) + pRequest->cbPrefix;
    stride = (stride + align - 1) / align * align;
    if (stride - pRequest->cbPrefix > INT32_MAX)
        return E_OUTOFMEMORY;
    EnterCriticalSection(&m_lock);
    HRESULT hr = S_OK;
    if (m_bCommitted)
        hr = VFW_E_ALREADY_COMMITTED;
    else if (m_free.size() != m_samples.size())
        hr = VFW_E_BUFFERS_OUTSTANDING;
    if (hr == S_OK) {
        ALLOCATOR_PROPERTIES wanted = *pRequest;
        wanted.cbBuffer = static_cast<long>(stride - pRequest->cbPrefix);
        if (!m_bSizeSet || wanted.cBuffers != m_props.cBuffers || wanted.cbBuffer != m_props.cbBuffer ||
            wanted.cbAlign != m_props.cbAlign || wanted.cbPrefix != m_props.cbPrefix)
            FreeMemoryLocked();  // other sizes from now on
        m_props = wanted;
        m_bSizeSet = true;
        *pActual = m_props;
    }
    LeaveCriticalSection(&m_lock);
    return hr;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES *pProps)
{
    if (!pProps)
        return E_POINTER;
    EnterCriticalSection(&m_lock);
    *pProps = m_props;
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

STDMETHODIMP CMemAllocator::Commit()
{
    EnterCriticalSection(&m_lock);
    HRESULT hr = S_OK;
    if (m_bCommitted) {
        hr = S_OK;
    } else if (!m_bSizeSet) {
        hr = VFW_E_SIZENOTSET;
    } else if (!m_pMemory) {
        // The memory of an earlier Commit is used again; only the first maps it.
        const uint64_t stride = static_cast<uint64_t>(m_props.cbBuffer) + static_cast<uint64_t>(m_props.cbPrefix);
        const uint64_t align = static_cast<uint64_t>(m_props.cbAlign);
        const uint64_t total = stride * static_cast<uint64_t>(m_props.cBuffers) + align;
        if (total > SIZE_MAX / 2)
            hr = E_OUTOFMEMORY;
        if (hr == S_OK) {
            m_pMemory = VirtualAlloc(nullptr, static_cast<SIZE_T>(total), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            if (!m_pMemory)
                hr = E_OUTOFMEMORY;
        }
        if (hr == S_OK) {
            // VirtualAlloc gives page-aligned memory; a larger alignment is found inside.
            const uintptr_t base = reinterpret_cast<uintptr_t>(m_pMemory);
            BYTE *first = reinterpret_cast<BYTE *>((base + align - 1) / align * align);
            try {
                m_samples.reserve(static_cast<size_t>(m_props.cBuffers));
                m_free.reserve(static_cast<size_t>(m_props.cBuffers));
                for (long i = 0; i < m_props.cBuffers; ++i) {
                    BYTE *buffer = first + static_cast<size_t>(stride) * static_cast<size_t>(i) +
                                   static_cast<size_t>(m_props.cbPrefix);
                    m_samples.emplace_back(new Sample(this, buffer, m_props.cbBuffer));
                    m_free.push_back(m_samples.back().get());
                }
            } catch (const std::bad_alloc &) {
                FreeMemoryLocked();
                hr = E_OUTOFMEMORY;
            }
        }
    }
    if (hr == S_OK)
        m_bCommitted = true;
    LeaveCriticalSection(&m_lock);
    return hr;
}

STDMETHODIMP CMemAllocator::Decommit()
{
    EnterCriticalSection(&m_lock);
    if (m_bCommitted) {
        m_bCommitted = false;
        ++m_decommits;
        WakeAllConditionVariable(&m_freed);
    }
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *, REFERENCE_TIME *, DWORD dwFlags)
{
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = nullptr;
    EnterCriticalSection(&m_lock);
    const ULONG decommits = m_decommits;
    HRESULT hr = S_OK;
    for (;;) {
        if (!m_bCommitted || m_decommits != decommits) {
            hr = VFW_E_NOT_COMMITTED;
            break;
        }
        if (!m_free.empty())
            break;
        if (dwFlags & AM_GBF_NOWAIT) {
            hr = VFW_E_TIMEOUT;
            break;
        }
        SleepConditionVariableCS(&m_freed, &m_lock, INFINITE);
    }
    if (hr == S_OK) {
        Sample *sample = m_free.back();
        m_free.pop_back();
        sample->HandOut();
        m_bHandedOut = true;
        AddRef();  // the sample's, given back when it returns
        *ppBuffer = sample;
    }
    LeaveCriticalSection(&m_lock);
    return hr;
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample *pBuffer)
{
    // Samples come back through their own Release; this is only the interface's door.
    return pBuffer ? S_OK : E_POINTER;
}

void CMemAllocator::TakeBack(Sample *sample)
{
    EnterCriticalSection(&m_lock);
    sample->Reset();
    m_free.push_back(sample);
    WakeConditionVariable(&m_freed);
    LeaveCriticalSection(&m_lock);
}

void CMemAllocator::WaitForFreeBuffer(const std::atomic<bool> &wake, DWORD timeoutMs)
{
    EnterCriticalSection(&m_lock);
    if (m_bCommitted && m_free.empty() && !wake.load())
        SleepConditionVariableCS(&m_freed, &m_lock, timeoutMs);
    LeaveCriticalSection(&m_lock);
}

void CMemAllocator::Wake()
{
    EnterCriticalSection(&m_lock);
    WakeAllConditionVariable(&m_freed);
    LeaveCriticalSection(&m_lock);
}

void CMemAllocator::FreeMemoryLocked()
{
    m_free.clear();
    m_samples.clear();
    // Memory that held frames goes on a background thread: the allocator's last
    // release is often a graph's teardown, which should not wait for the unmapping.
    // Memory never handed out (a trial commit) has no pages yet and goes at once.
    if (m_bHandedOut)
        background_free::FreeInBackground(m_pMemory, background_free::Kind::kVirtual);
    else if (m_pMemory)
        VirtualFree(m_pMemory, 0, MEM_RELEASE);
    m_pMemory = nullptr;
    m_bHandedOut = false;
}
