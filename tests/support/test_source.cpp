#include "tests/support/test_source.h"

#include <cstring>
#include <new>
#include <uuids.h>

const CLSID kClsidTestSource = {0x6d1c2a10, 0x5e2b, 0x4b7a, {0x9a, 0x31, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

CTestSource *CTestSource::Create(LPUNKNOWN outer, HRESULT *phr, int width, int height, int frames)
{
    auto *filter = new (std::nothrow) CTestSource(outer, phr, width, height, frames);
    if (!filter)
        *phr = E_OUTOFMEMORY;
    return filter;
}

CTestSource::CTestSource(LPUNKNOWN outer, HRESULT *phr, int width, int height, int frames)
    : CSource(L"TestSource", outer, kClsidTestSource), m_pin(nullptr)
{
    CAutoLock lock(&m_cStateLock);
    m_pin = new (std::nothrow) CTestSourcePin(phr, this, width, height, frames);
    if (!m_pin)
        *phr = E_OUTOFMEMORY;
}

CTestSource::~CTestSource()
{
    // Host released us without a Stop: end streaming while the pin still exists.
    Stop();
}

CTestSourcePin::CTestSourcePin(HRESULT *phr, CTestSource *filter, int width, int height, int frames)
    : CSourceStream(L"TestSourcePin", phr, filter, L"Out"), m_width(width), m_height(height), m_frames(frames)
{
}

CTestSourcePin::~CTestSourcePin()
{
    StopWorker();
}

HRESULT CTestSourcePin::GetMediaType(CMediaType *pmt)
{
    auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih)
        return E_OUTOFMEMORY;
    std::memset(vih, 0, sizeof(*vih));
    vih->AvgTimePerFrame = 400000;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = m_width;
    vih->bmiHeader.biHeight = m_height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_RGB24);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(vih->bmiHeader.biSizeImage);
    return S_OK;
}

HRESULT CTestSourcePin::CheckMediaType(const CMediaType *pmt)
{
    if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video) || !IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_RGB24))
        return E_FAIL;
    return S_OK;
}

HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator *alloc, ALLOCATOR_PROPERTIES *request)
{
    CMediaType mt;
    GetMediaType(&mt);
    if (request->cBuffers == 0)
        request->cBuffers = 2;
    request->cbBuffer = static_cast<long>(mt.GetSampleSize());
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = alloc->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CTestSourcePin::OnThreadCreate()
{
    m_next = 0;
    m_time = 0;
    workerThreadId = GetCurrentThreadId();
    return S_OK;
}

HRESULT CTestSourcePin::FillBuffer(IMediaSample *sample)
{
    if (!endless && m_next >= m_frames) {
        m_next = 0;
        m_time = 0;
        return S_FALSE;
    }
    if (fillDelayMs)
        Sleep(static_cast<DWORD>(fillDelayMs));
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    const long size = sample->GetSize();
    std::memset(data, m_next & 0xFF, static_cast<size_t>(size));
    REFERENCE_TIME start = m_time, stop = m_time + 400000;
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(size);
    sample->SetSyncPoint(TRUE);
    m_time = stop;
    ++m_next;
    InterlockedIncrement(&framesFilled);
    return S_OK;
}
