#include "pipeline/bmp_push_cam_pin.h"

#include <dvdmedia.h>

#include <climits>
#include <new>

#include "pipeline/bmp_push_live_convert.h"
#include "pipeline/frame_convert.h"
#include "pipeline/live_pacing.h"

namespace {

const uint32_t kIdleWaitMs = 100;       // longest wait while paused: a missed wake-up costs this much
const uint32_t kFirstFrameWaitMs = 5;   // step while the first picture is being decoded
const int kCapabilityCount = 2;         // RGB24, RGB8
// Stream time after which a camera that has no picture yet (files gone, or none
// of its size) sends its "no live feed" frame: a capture host must never wait for ever.
const REFERENCE_TIME kNoFeedAfter = 10000000;

// The frame size and rate a requested type must keep; a rate within one unit is
// the same rate computed the other way round (10^7 / fps rounded either way).
bool SameRate(REFERENCE_TIME requested, REFERENCE_TIME own)
{
    return requested == 0 || (requested >= own - 1 && requested <= own + 1);
}

}  // namespace

void CBmpPushCamPin::EntryRelease::operator()(QueuedBitmap *entry) const
{
    pin->ReleaseQueued(entry);
}

CBmpPushCamPin::CBmpPushCamPin(HRESULT *phr, CSource *pFilter, LPCWSTR pObjectName, LPCWSTR pPinName)
    : CBmpPushPin(phr, pFilter, pObjectName, pPinName),
      m_bRunning(false),
      m_tStart(0),
      m_llCounterStart(0),
      m_llCounterFrequency(1),
      m_llCounterPaused(0),
      m_bCounterStarted(false),
      m_evWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_bHalting(0),
      m_pLast(nullptr, EntryRelease{this}),
      m_llNextIndex(0),
      m_liveBlockBytes(),
      m_iLiveRaw(0),
      m_iLiveBlock(0),
      m_liveFrame(),
      m_bLive(false)
{
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        m_llCounterFrequency = frequency.QuadPart;
    if (!m_evWake && phr && SUCCEEDED(*phr))
        *phr = E_OUTOFMEMORY;
    // A camera's file list never runs out: the loop flag as BPS_Loop stores VARIANT_TRUE.
    m_bLoop = VARIANT_TRUE;
}

CBmpPushCamPin::~CBmpPushCamPin()
{
    // The worker must leave our FillBuffer before this part of the pin is gone.
    m_bHalting = 1;
    Wake();
    StopWorker();
}

STDMETHODIMP CBmpPushCamPin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IKsPropertySet)
        return GetInterface(static_cast<IKsPropertySet *>(this), ppv);
    if (riid == IID_IAMStreamConfig)
        return GetInterface(static_cast<IAMStreamConfig *>(this), ppv);
    return CBmpPushPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBmpPushCamPin::Set(REFGUID guidPropSet, DWORD, LPVOID, DWORD, LPVOID, DWORD)
{
    // The pin category is a fact of the pin, not a setting.
    return guidPropSet == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

STDMETHODIMP CBmpPushCamPin::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                 DWORD cbPropData, DWORD *pcbReturned)
{
    if (guidPropSet != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (!pPropData && !pcbReturned)
        return E_POINTER;
    if (pcbReturned)
        *pcbReturned = sizeof(GUID);
    if (!pPropData)
        return S_OK;  // the caller asked for the size only
    if (cbPropData < sizeof(GUID))
        return E_UNEXPECTED;
    *static_cast<GUID *>(pPropData) = PIN_CATEGORY_CAPTURE;
    return S_OK;
}

STDMETHODIMP CBmpPushCamPin::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD *pTypeSupport)
{
    if (guidPropSet != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (pTypeSupport)
        *pTypeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

HRESULT CBmpPushCamPin::CapabilityType(int index, CMediaType *pMediaType)
{
    // The push pin describes its current format; the other depth is the same
    // description with the gray switch the other way.
    const LONG gray = m_bGray;
    m_bGray = index == 1 ? 1 : 0;
    const HRESULT hr = CBmpPushPin::GetMediaType(pMediaType);
    m_bGray = gray;
    return hr;
}

STDMETHODIMP CBmpPushCamPin::SetFormat(AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    int match = -1;
    for (int index = 0; index < kCapabilityCount && match < 0; ++index) {
        CMediaType own;
        if (FAILED(CapabilityType(index, &own)))
            return VFW_E_NOT_CONNECTED;  // no frame size yet: nothing can be offered
        if (pmt->majortype != *own.Type() || pmt->subtype != *own.Subtype() ||
            pmt->formattype != FORMAT_VideoInfo || pmt->cbFormat < sizeof(VIDEOINFOHEADER) || !pmt->pbFormat)
            continue;
        const auto *wanted = reinterpret_cast<const VIDEOINFOHEADER *>(pmt->pbFormat);
        const auto *offered = reinterpret_cast<const VIDEOINFOHEADER *>(own.Format());
        if (wanted->bmiHeader.biWidth == offered->bmiHeader.biWidth &&
            wanted->bmiHeader.biHeight == offered->bmiHeader.biHeight &&
            wanted->bmiHeader.biBitCount == offered->bmiHeader.biBitCount &&
            wanted->bmiHeader.biCompression == BI_RGB && SameRate(wanted->AvgTimePerFrame, offered->AvgTimePerFrame))
            match = index;
    }
    if (match < 0)
        return VFW_E_INVALIDMEDIATYPE;
    const LONG gray = match == 1 ? 1 : 0;
    if (gray == m_bGray)
        return S_OK;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    if (IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    m_bGray = gray;
    return S_OK;
}

STDMETHODIMP CBmpPushCamPin::GetFormat(AM_MEDIA_TYPE **ppmt)
{
    if (!ppmt)
        return E_POINTER;
    *ppmt = nullptr;
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType current;
    if (IsConnected())
        current = CurrentMediaType();
    else if (FAILED(CBmpPushPin::GetMediaType(&current)))
        return VFW_E_NOT_CONNECTED;
    *ppmt = CreateMediaType(&current);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBmpPushCamPin::GetNumberOfCapabilities(int *piCount, int *piSize)
{
    if (!piCount || !piSize)
        return E_POINTER;
    *piCount = kCapabilityCount;
    *piSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CBmpPushCamPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE **ppmt, BYTE *pSCC)
{
    if (!ppmt || !pSCC)
        return E_POINTER;
    *ppmt = nullptr;
    if (iIndex < 0)
        return E_INVALIDARG;
    if (iIndex >= kCapabilityCount)
        return S_FALSE;
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType type;
    if (FAILED(CapabilityType(iIndex, &type)))
        return VFW_E_NOT_CONNECTED;
    const auto *format = reinterpret_cast<const VIDEOINFOHEADER *>(type.Format());
    const LONG width = format->bmiHeader.biWidth;
    const LONG height = format->bmiHeader.biHeight < 0 ? -format->bmiHeader.biHeight : format->bmiHeader.biHeight;
    const SIZE size = {width, height};

    VIDEO_STREAM_CONFIG_CAPS caps = {};
    caps.guid = FORMAT_VideoInfo;
    caps.InputSize = size;
    caps.MinCroppingSize = size;
    caps.MaxCroppingSize = size;
    caps.CropGranularityX = 1;
    caps.CropGranularityY = 1;
    caps.CropAlignX = 1;
    caps.CropAlignY = 1;
    caps.MinOutputSize = size;
    caps.MaxOutputSize = size;
    caps.OutputGranularityX = 1;
    caps.OutputGranularityY = 1;
    caps.MinFrameInterval = format->AvgTimePerFrame;
    caps.MaxFrameInterval = format->AvgTimePerFrame;
    const double bits = static_cast<double>(format->bmiHeader.biSizeImage) * 8.0 * 10000000.0 /
                        static_cast<double>(format->AvgTimePerFrame > 0 ? format->AvgTimePerFrame : 1);
    caps.MinBitsPerSecond = caps.MaxBitsPerSecond = bits >= LONG_MAX ? LONG_MAX : static_cast<LONG>(bits);
    CopyMemory(pSCC, &caps, sizeof(caps));

    *ppmt = CreateMediaType(&type);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBmpPushCamPin::CheckMediaType(const CMediaType *pMediaType)
{
    if (!pMediaType)
        return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    // Only the format the camera is set to: another depth goes through SetFormat.
    CMediaType own;
    if (FAILED(CBmpPushPin::GetMediaType(&own)))
        return E_FAIL;
    if (*pMediaType->Type() != *own.Type() || *pMediaType->Subtype() != *own.Subtype() ||
        *pMediaType->FormatType() != FORMAT_VideoInfo || pMediaType->cbFormat < sizeof(VIDEOINFOHEADER) ||
        !pMediaType->Format())
        return E_FAIL;
    const auto &wanted = reinterpret_cast<const VIDEOINFOHEADER *>(pMediaType->Format())->bmiHeader;
    const auto &offered = reinterpret_cast<const VIDEOINFOHEADER *>(own.Format())->bmiHeader;
    if (wanted.biWidth != offered.biWidth || wanted.biHeight != offered.biHeight ||
        wanted.biBitCount != offered.biBitCount || wanted.biCompression != BI_RGB)
        return E_FAIL;
    return S_OK;
}

void CBmpPushCamPin::Wake()
{
    if (m_evWake)
        SetEvent(m_evWake.Get());
}

HRESULT CBmpPushCamPin::Run(REFERENCE_TIME tStart)
{
    Microsoft::WRL::ComPtr<IReferenceClock> clock;
    m_pFilter->GetSyncSource(clock.GetAddressOf());
    {
        CAutoLock live(&m_csLive);
        m_tStart = tStart;
        m_clock = clock;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (!m_bCounterStarted) {
            m_llCounterStart = now.QuadPart;
            m_bCounterStarted = true;
        } else if (!m_bRunning) {
            // Resumed after a pause: the paused time is not stream time.
            m_llCounterStart += now.QuadPart - m_llCounterPaused;
        }
        m_bRunning = true;
    }
    Wake();
    return CBasePin::Run(tStart);
}

void CBmpPushCamPin::Halt()
{
    {
        CAutoLock live(&m_csLive);
        if (m_bRunning) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            m_llCounterPaused = now.QuadPart;
        }
        m_bRunning = false;
        m_clock.Reset();
    }
    Wake();
}

void CBmpPushCamPin::SetChannel(std::unique_ptr<CBmpPushChannelReader> reader)
{
    m_channel = std::move(reader);
    m_bLive = false;
}

HRESULT CBmpPushCamPin::Active()
{
    {
        CAutoLock lock(m_pFilter->pStateLock());
        // Before the streaming thread starts: it must never allocate or draw. A
        // failure costs only the live feed, or the drawn frame (black instead).
        AllocateLiveBlocks();
        m_noFeed.Draw(m_iImageWidth, m_iImageHeight);
        m_bLive = false;
    }
    return CBmpPushPin::Active();
}

HRESULT CBmpPushCamPin::Inactive()
{
    m_bHalting = 1;
    Halt();
    const HRESULT hr = CBmpPushPin::Inactive();
    // The worker has stopped: the next run starts a new grid and a new picture.
    m_pLast.reset();
    m_llNextIndex = 0;
    m_bLive = false;
    {
        CAutoLock live(&m_csLive);
        m_bCounterStarted = false;
    }
    m_bHalting = 0;
    return hr;
}

bool CBmpPushCamPin::StreamTimeNow(REFERENCE_TIME *now)
{
    CAutoLock live(&m_csLive);
    if (!m_bRunning)
        return false;
    if (m_clock) {
        REFERENCE_TIME clockTime = 0;
        if (SUCCEEDED(m_clock->GetTime(&clockTime))) {
            *now = clockTime - m_tStart;
            return true;
        }
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    *now = CounterToStreamTime(counter.QuadPart, m_llCounterStart, m_llCounterFrequency);
    return true;
}

bool CBmpPushCamPin::TakeNext(LONGLONG late)
{
    // The streaming thread is the queue's only consumer: what it sees queued
    // stays queued until it takes it.
    for (;;) {
        QueuedBitmap *next = TakeQueuedHead();
        if (!next)
            return true;  // nothing new: the last frame repeats
        if (!next->bmBits) {
            ReleaseQueued(next);
            FlushQueue();
            return false;
        }
        // Keep this one unless its period has passed and a newer one waits.
        if (late <= 0 || !HasQueuedBitmaps()) {
            m_pLast.reset(next);
            return true;
        }
        ReleaseQueued(next);
        --late;
    }
}

void CBmpPushCamPin::AllocateLiveBlocks()
{
    if (!m_channel)
        return;
    const uint32_t width = m_iImageWidth > 0 ? static_cast<uint32_t>(m_iImageWidth) : 0;
    const uint32_t height = m_iImageHeight > 0 ? static_cast<uint32_t>(m_iImageHeight) : 0;
    const uint32_t sizes[3] = {m_channel->SlotBytes(), m_channel->SlotBytes(), width * height * 4};
    for (int i = 0; i < 3; ++i) {
        if (m_liveBlocks[i] && m_liveBlockBytes[i] == sizes[i])
            continue;
        m_liveBlocks[i].reset(sizes[i] ? new (std::nothrow) uint8_t[sizes[i]] : nullptr);
        m_liveBlockBytes[i] = m_liveBlocks[i] ? sizes[i] : 0;
    }
}

bool CBmpPushCamPin::TakeLive()
{
    if (!m_channel || !m_liveBlocks[0] || !m_liveBlocks[1] || !m_liveBlocks[2])
        return false;
    const int spare = 1 - m_iLiveRaw;
    BmpPushChannelFrame frame = {};
    const REFERENCE_TIME period = m_rtFrameLength > 0 ? m_rtFrameLength / 10000 : 1;
    const uint32_t periodMs = period < 1 ? 1u : period > 60000 ? 60000u : static_cast<uint32_t>(period);
    switch (m_channel->ReadFrame(&frame, m_liveBlocks[spare].get(), m_liveBlockBytes[spare], periodMs)) {
    case CBmpPushChannelReader::Read::kFrame:
        m_iLiveRaw = spare;
        if (!LiveFrameNeedsBgrx(frame.format)) {
            // BGR24 and BGRA: the output conversion takes them as they are.
            m_iLiveBlock = spare;
            m_liveFrame = {frame.width, frame.height, frame.stride, frame.format == kBmpPushChannelBgr24 ? 24u : 32u};
        } else {
            // The part the output shows: the left columns, and the bottom rows for a
            // bottom-up output (the top ones for a top-down one), as ConvertFrame cuts.
            const uint32_t width = static_cast<uint32_t>(m_iImageWidth), height = static_cast<uint32_t>(m_iImageHeight);
            const uint32_t cols = frame.width < width ? frame.width : width;
            const uint32_t rows = frame.height < height ? frame.height : height;
            const CMediaType &mt = CurrentMediaType();
            const bool topDown = mt.Format() && mt.cbFormat >= sizeof(VIDEOINFOHEADER) &&
                                 reinterpret_cast<const VIDEOINFOHEADER *>(mt.Format())->bmiHeader.biHeight < 0;
            if (!LiveFrameToBgrx(frame.format, frame.width, frame.height, frame.stride, m_liveBlocks[spare].get(),
                                 topDown ? 0 : frame.height - rows, rows, cols, m_liveBlocks[2].get(), cols * 4))
                break;
            m_iLiveBlock = 2;
            m_liveFrame = {cols, rows, cols * 4, 32};
        }
        m_bLive = true;
        return true;
    case CBmpPushChannelReader::Read::kNoNewFrame:
        return m_bLive;
    case CBmpPushChannelReader::Read::kNoProducer:
    case CBmpPushChannelReader::Read::kRefused:
        break;
    }
    m_bLive = false;
    return false;
}

HRESULT CBmpPushCamPin::FillBuffer(IMediaSample *pSample)
{
    REFERENCE_TIME start = 0;
    bool live = false;
    for (;;) {
        if (m_bHalting || m_bStop)
            return S_FALSE;
        REFERENCE_TIME now = 0;
        if (!StreamTimeNow(&now)) {
            // Paused: a live source sends nothing until it runs.
            WaitForSingleObject(m_evWake.Get(), kIdleWaitMs);
            continue;
        }
        const REFERENCE_TIME length = m_rtFrameLength > 0 ? m_rtFrameLength : 1;
        const LONGLONG index = LiveFrameIndex(m_llNextIndex, now, length);
        start = index * length;
        if (now < start) {
            WaitForSingleObject(m_evWake.Get(), LiveWaitMilliseconds(start, now, kIdleWaitMs));
            continue;
        }
        if (TakeLive()) {
            live = true;
            m_llNextIndex = index + 1;
            break;
        }
        if (!TakeNext(index - m_llNextIndex))
            return S_FALSE;
        if (!m_pLast && now < kNoFeedAfter) {
            // Nothing decoded yet: the periods that pass meanwhile hold no frame.
            m_llNextIndex = index;
            WaitForSingleObject(m_evWake.Get(), kFirstFrameWaitMs);
            continue;
        }
        m_llNextIndex = index + 1;
        break;
    }
    return WriteFrame(pSample, start, live);
}

HRESULT CBmpPushCamPin::WriteFrame(IMediaSample *pSample, REFERENCE_TIME start, bool live)
{
    BYTE *buffer = nullptr;
    if (!pSample || FAILED(pSample->GetPointer(&buffer)) || !buffer)
        return S_FALSE;
    // The connection's type cannot change while the worker runs.
    const CMediaType &mt = CurrentMediaType();
    if (!mt.Format() || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return S_FALSE;
    const BITMAPINFOHEADER &header = reinterpret_cast<const VIDEOINFOHEADER *>(mt.Format())->bmiHeader;
    const long capacity = pSample->GetSize();
    const long actual = static_cast<long>(header.biSizeImage);
    const long length = capacity >= 0 && actual > capacity ? capacity : actual;
    FrameSource source = {0, 0, 0, 0, nullptr};
    if (live) {
        source = {static_cast<int32_t>(m_liveFrame.width), static_cast<int32_t>(m_liveFrame.height),
                  static_cast<int32_t>(m_liveFrame.stride), static_cast<uint16_t>(m_liveFrame.bitsPerPixel),
                  m_liveBlocks[m_iLiveBlock].get()};
    } else if (m_pLast) {
        const QueuedBitmap &frame = *m_pLast;
        source = {frame.bmWidth, frame.bmHeight, frame.bmWidthBytes, frame.bmBitsPixel,
                  static_cast<const uint8_t *>(frame.bmBits)};
    } else {
        source = m_noFeed.Source();
    }
    const LONG targetHeight = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // A frame smaller than the format leaves part of the buffer as it was (an older
    // frame's bytes): make that part black. No source at all leaves all of it black.
    if (length > 0 && (!source.bits || source.width < header.biWidth || source.height < targetHeight))
        ZeroMemory(buffer, static_cast<size_t>(length));
    if (source.bits) {
        const FrameTarget target = {buffer, capacity > 0 ? static_cast<uint32_t>(capacity) : 0u, header.biWidth,
                                    header.biHeight, FrameStride(header.biSizeImage, header.biHeight),
                                    header.biBitCount == 8};
        ConvertFrame(source, target);
    }

    REFERENCE_TIME stop = start + (m_rtFrameLength > 0 ? m_rtFrameLength : 1);
    pSample->SetTime(&start, &stop);
    pSample->SetSyncPoint(TRUE);
    pSample->SetActualDataLength(length);
    {
        CAutoLock lock(&m_csStats);
        ++m_llFramesDelivered;
    }
    return S_OK;
}
