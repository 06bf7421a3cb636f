#pragma once
// A media sample and an allocator made by hand, for white-box tests that call a
// pin's FillBuffer or DecideBufferSize directly. Both live on the test's stack,
// count their references (so a test can see that none is left over) and record
// what the pin asked of them.
#include <windows.h>
#include <dshow.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/dshow/media_type.h"

class FakeMediaSample : public IMediaSample2 {
public:
    enum class Kind {
        Full,          // answers IMediaSample2, has a buffer
        NoSample2,     // refuses IMediaSample2
        NullBuffer,    // GetPointer succeeds with a null pointer
        PointerFails,  // GetPointer fails
    };

    static constexpr BYTE kFill = 0xEE;

    // A buffer of `size` bytes followed by `guard` bytes, all kFill.
    explicit FakeMediaSample(long size, Kind kind = Kind::Full, long guard = 32)
        : m_kind(kind), m_size(size), m_bytes(static_cast<size_t>(size + guard), kFill)
    {
        m_props.cbData = sizeof(m_props);
    }
    ~FakeMediaSample() { ForgetKeptType(); }
    FakeMediaSample(const FakeMediaSample &) = delete;
    FakeMediaSample &operator=(const FakeMediaSample &) = delete;

    BYTE *Data() { return m_bytes.data(); }
    long Size() const { return m_size; }
    bool GuardIntact() const
    {
        for (size_t i = static_cast<size_t>(m_size); i < m_bytes.size(); ++i) {
            if (m_bytes[i] != kFill)
                return false;
        }
        return true;
    }
    ULONG References() const { return m_ref; }

    // Flags the sample reports before the pin sets its own.
    void SetInitialFlags(DWORD flags) { m_props.dwSampleFlags = flags; }
    // Whether the sample keeps the media type pointer it is given (and frees it), or
    // reports none afterwards, leaving the pointer to the caller.
    bool keepMediaType = true;
    // Runs inside SetProperties, before the properties are taken.
    std::function<void()> onSetProperties;

    // What the last SetProperties carried; the type is copied out as it came.
    int setPropertiesCalls = 0;
    AM_SAMPLE2_PROPERTIES lastProps = {};
    bool hadMediaType = false;
    AM_MEDIA_TYPE lastType = {};
    std::vector<BYTE> lastFormat;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample ||
            (riid == IID_IMediaSample2 && m_kind != Kind::NoSample2)) {
            *ppv = static_cast<IMediaSample2 *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_ref)); }

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE **ppBuffer) override
    {
        if (!ppBuffer)
            return E_POINTER;
        if (m_kind == Kind::PointerFails) {
            *ppBuffer = nullptr;
            return E_FAIL;
        }
        *ppBuffer = m_kind == Kind::NullBuffer ? nullptr : m_bytes.data();
        return S_OK;
    }
    STDMETHODIMP_(long) GetSize() override { return m_size; }
    STDMETHODIMP GetTime(REFERENCE_TIME *pStart, REFERENCE_TIME *pEnd) override
    {
        if (!pStart || !pEnd)
            return E_POINTER;
        *pStart = m_props.tStart;
        *pEnd = m_props.tStop;
        return (m_props.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? S_OK : VFW_E_SAMPLE_TIME_NOT_SET;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME *pStart, REFERENCE_TIME *pEnd) override
    {
        m_props.dwSampleFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        if (pStart) {
            m_props.tStart = *pStart;
            m_props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
        }
        if (pStart && pEnd) {
            m_props.tStop = *pEnd;
            m_props.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return (m_props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL sync) override
    {
        if (sync)
            m_props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        else
            m_props.dwSampleFlags &= ~AM_SAMPLE_SPLICEPOINT;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(long) GetActualDataLength() override { return m_props.lActual; }
    STDMETHODIMP SetActualDataLength(long length) override
    {
        m_props.lActual = length;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **ppMediaType) override
    {
        if (!ppMediaType)
            return E_POINTER;
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *) override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG *, LONGLONG *) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG *, LONGLONG *) override { return S_OK; }

    // IMediaSample2
    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE *pbProperties) override
    {
        if (!pbProperties)
            return E_POINTER;
        AM_SAMPLE2_PROPERTIES props = m_props;
        props.pbBuffer = m_bytes.data();
        props.cbBuffer = m_size;
        props.pMediaType = m_keptType;
        std::memcpy(pbProperties, &props, cbProperties < sizeof(props) ? cbProperties : sizeof(props));
        return S_OK;
    }
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE *pbProperties) override
    {
        if (!pbProperties || cbProperties < sizeof(AM_SAMPLE2_PROPERTIES))
            return E_INVALIDARG;
        if (onSetProperties)
            onSetProperties();
        ++setPropertiesCalls;
        std::memcpy(&lastProps, pbProperties, sizeof(lastProps));
        m_props.dwSampleFlags = lastProps.dwSampleFlags;
        m_props.tStart = lastProps.tStart;
        m_props.tStop = lastProps.tStop;
        m_props.lActual = lastProps.lActual;
        hadMediaType = lastProps.pMediaType != nullptr;
        lastFormat.clear();
        if (hadMediaType) {
            lastType = *lastProps.pMediaType;
            if (lastType.pbFormat && lastType.cbFormat)
                lastFormat.assign(lastType.pbFormat, lastType.pbFormat + lastType.cbFormat);
            lastType.pbFormat = nullptr;
            lastType.pUnk = nullptr;
        }
        ForgetKeptType();
        if (keepMediaType)
            m_keptType = lastProps.pMediaType;
        return S_OK;
    }

private:
    void ForgetKeptType()
    {
        if (m_keptType)
            DeleteMediaType(m_keptType);
        m_keptType = nullptr;
    }

    volatile LONG m_ref = 1;
    Kind m_kind;
    long m_size;
    std::vector<BYTE> m_bytes;
    AM_SAMPLE2_PROPERTIES m_props = {};
    AM_MEDIA_TYPE *m_keptType = nullptr;
};

class FakeAllocator : public IMemAllocator {
public:
    enum class Grant {
        AsAsked,        // grants the request unchanged
        SmallerBuffers, // grants buffers one byte short
        FewerBuffers,   // grants one buffer less (at least one)
        Refuse,         // SetProperties fails with VFW_E_ALREADY_COMMITTED
        CommitFails,    // grants the request, but Commit finds no memory
    };

    explicit FakeAllocator(Grant grant = Grant::AsAsked) : m_grant(grant) {}
    FakeAllocator(const FakeAllocator &) = delete;
    FakeAllocator &operator=(const FakeAllocator &) = delete;

    int setPropertiesCalls = 0;
    ALLOCATOR_PROPERTIES lastRequest = {};
    ULONG References() const { return m_ref; }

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
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_ref)); }

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override
    {
        if (!pRequest || !pActual)
            return E_POINTER;
        ++setPropertiesCalls;
        lastRequest = *pRequest;
        if (m_grant == Grant::Refuse)
            return VFW_E_ALREADY_COMMITTED;
        m_actual = *pRequest;
        if (m_grant == Grant::SmallerBuffers)
            m_actual.cbBuffer -= 1;
        if (m_grant == Grant::FewerBuffers && m_actual.cBuffers > 1)
            m_actual.cBuffers -= 1;
        *pActual = m_actual;
        return S_OK;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override
    {
        if (!pProps)
            return E_POINTER;
        *pProps = m_actual;
        return S_OK;
    }
    int commits = 0;
    int decommits = 0;
    STDMETHODIMP Commit() override
    {
        ++commits;
        return m_grant == Grant::CommitFails ? E_OUTOFMEMORY : S_OK;
    }
    STDMETHODIMP Decommit() override
    {
        ++decommits;
        return S_OK;
    }
    STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *, REFERENCE_TIME *, DWORD) override
    {
        if (ppBuffer)
            *ppBuffer = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample *) override { return S_OK; }

private:
    volatile LONG m_ref = 1;
    Grant m_grant;
    ALLOCATOR_PROPERTIES m_actual = {};
};
