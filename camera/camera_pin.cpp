#include "camera/camera_pin.h"

#include <dvdmedia.h>

#include <climits>
#include <utility>
#include <new>

#include "camera/camera_media_type.h"
#include "camera/camera_settings.h"
#include "media/frame_convert.h"
#include "media/live_pacing.h"
#include "media/video_convert.h"

using namespace qvx;

namespace {

const uint32_t kIdleWaitMs = 100;       // longest wait while paused: a missed wake-up costs this much
const uint32_t kFirstFrameWaitMs = 5;   // step while the first picture is being decoded
// Stream time after which a camera that has no picture yet (files gone, or none
// of its size) sends its "no live feed" frame: a capture host must never wait for ever.
const REFERENCE_TIME kNoFeedAfter = 10000000;

}  // namespace

void CCameraPin::EntryRelease::operator()(QueuedBitmap *entry) const
{
    pin->ReleaseQueued(entry);
}

CCameraPin::CCameraPin(HRESULT *phr, CSource *pFilter, LPCWSTR pObjectName, LPCWSTR pPinName)
    : CBmpPushPin(phr, pFilter, pObjectName, pPinName),
      m_bRunning(false),
      m_tStart(0),
      m_bNewClock(false),
      m_llCounterStart(0),
      m_llCounterFrequency(1),
      m_llCounterPaused(0),
      m_bCounterStarted(false),
      m_evWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_bHalting(0),
      m_pLast(nullptr, EntryRelease{this}),
      m_llNextIndex(0),
      m_bHasPreferred(false),
      m_preferred(CameraFormat::kRgb24),
      m_fit(FitMode::kLetterbox),
      m_bChosen(false),
      m_chosen(),
      m_rtChosen(0),
      m_chosenFor(),
      m_rtOwnFrameLength(0),
      m_rtPaced(0)
{
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        m_llCounterFrequency = frequency.QuadPart;
    if (!m_evWake && phr && SUCCEEDED(*phr))
        *phr = E_OUTOFMEMORY;
    // A camera's file list never runs out: the loop flag as BPS_Loop stores VARIANT_TRUE.
    SetLoop(VARIANT_TRUE);
    // Pictures of any size are fitted into the frame.
    AcceptAnyBitmapSize();
}

CCameraPin::~CCameraPin()
{
    // The worker must leave our FillBuffer before this part of the pin is gone.
    m_bHalting = 1;
    Wake();
    StopWorker();
}

STDMETHODIMP CCameraPin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IKsPropertySet)
        return GetInterface(static_cast<IKsPropertySet *>(this), ppv);
    if (riid == IID_IAMStreamConfig)
        return GetInterface(static_cast<IAMStreamConfig *>(this), ppv);
    return CBmpPushPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CCameraPin::Set(REFGUID guidPropSet, DWORD, LPVOID, DWORD, LPVOID, DWORD)
{
    // The pin category is a fact of the pin, not a setting.
    return guidPropSet == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

STDMETHODIMP CCameraPin::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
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

STDMETHODIMP CCameraPin::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD *pTypeSupport)
{
    if (guidPropSet != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (pTypeSupport)
        *pTypeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

void CCameraPin::SetCameraOptions(bool hasPreferred, CameraFormat preferred, FitMode fit)
{
    m_bHasPreferred = hasPreferred;
    m_preferred = preferred;
    m_fit = fit;
    m_bChosen = false;
    m_rtPaced = 0;
}

REFERENCE_TIME CCameraPin::OwnFrameLength()
{
    // A length set by anyone else since (Load, the parameter interface) is the own one.
    const REFERENCE_TIME length = Format().frameLength;
    return m_rtPaced != 0 && length == m_rtPaced ? m_rtOwnFrameLength : length;
}

void CCameraPin::PaceAt(REFERENCE_TIME length)
{
    if (length <= 0)
        return;
    m_rtOwnFrameLength = OwnFrameLength();
    SetFrameLength(length);
    m_rtPaced = length;
}

bool CCameraPin::Own(CameraOwn *own)
{
    if (FAILED(DiscoverFrameSize()))
        return false;
    const FrameFormat format = Format();
    if (format.width <= 0 || format.height <= 0)
        return false;
    const CameraFormat preferred = m_bHasPreferred ? m_preferred : CameraDefaultFormat(format.gray);
    *own = {format.width, format.height, OwnFrameLength(), preferred, format.gray};
    return own->frameLength > 0;
}

HRESULT CCameraPin::CapabilityType(const CameraOwn &own, int index, CMediaType *pMediaType)
{
    CameraCapability list[kMaxCameraCapabilities];
    const size_t count = CameraCapabilities(own, list, kMaxCameraCapabilities);
    if (index < 0 || static_cast<size_t>(index) >= count)
        return E_INVALIDARG;
    return CameraMediaType(list[index], own.frameLength, pMediaType);
}

HRESULT CCameraPin::OfferedType(CMediaType *pMediaType)
{
    CameraOwn own = {};
    if (!Own(&own))
        return E_FAIL;
    if (m_bChosen && (m_chosenFor.width != own.width || m_chosenFor.height != own.height ||
                      m_chosenFor.frameLength != own.frameLength || m_chosenFor.preferred != own.preferred))
        m_bChosen = false;
    if (m_bChosen)
        return CameraMediaType(m_chosen, m_rtChosen, pMediaType);
    return CapabilityType(own, 0, pMediaType);
}

HRESULT CCameraPin::GetMediaType(CMediaType *pMediaType)
{
    if (!pMediaType)
        return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    // Connected (buffer sizing included), the connection's type is the one in use.
    if (IsConnected())
        return pMediaType->Set(CurrentMediaType());
    return OfferedType(pMediaType);
}

HRESULT CCameraPin::GetMediaType(int iPosition, CMediaType *pMediaType)
{
    if (!pMediaType)
        return E_POINTER;
    if (iPosition < 0)
        return E_INVALIDARG;
    CAutoLock lock(m_pFilter->pStateLock());
    if (iPosition == 0)
        return FAILED(OfferedType(pMediaType)) ? E_FAIL : S_OK;
    CameraOwn own = {};
    if (m_bChosen || !Own(&own))
        return VFW_S_NO_MORE_ITEMS;
    // Position 0 is entry 0: the rest of the list follows in its order.
    return SUCCEEDED(CapabilityType(own, iPosition, pMediaType)) ? S_OK : VFW_S_NO_MORE_ITEMS;
}

HRESULT CCameraPin::SetMediaType(const CMediaType *pMediaType)
{
    const HRESULT hr = CBmpPushPin::SetMediaType(pMediaType);
    if (FAILED(hr))
        return hr;
    CAutoLock lock(m_pFilter->pStateLock());
    CameraOwn own = {};
    REFERENCE_TIME interval = 0;
    if (Own(&own) && MatchCameraMediaType(own, *pMediaType, &interval) >= 0)
        PaceAt(interval);
    return S_OK;
}

STDMETHODIMP CCameraPin::SetFormat(AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return E_POINTER;
    Microsoft::WRL::ComPtr<IFilterGraph> graph;
    CMediaType wanted;
    bool hadChoice = false;
    CameraCapability oldChoice = {};
    REFERENCE_TIME oldInterval = 0;
    {
        CAutoLock lock(m_pFilter->pStateLock());
        CameraOwn own = {};
        if (!Own(&own))
            return VFW_E_NOT_CONNECTED;  // no frame size yet: nothing can be offered
        REFERENCE_TIME interval = 0;
        const int index = MatchCameraMediaType(own, *pmt, &interval);
        if (index < 0)
            return VFW_E_INVALIDMEDIATYPE;
        CameraCapability list[kMaxCameraCapabilities];
        CameraCapabilities(own, list, kMaxCameraCapabilities);
        const HRESULT hr = CameraMediaType(list[index], interval, &wanted);
        if (FAILED(hr))
            return hr;
        if (IsConnected()) {
            REFERENCE_TIME connectedInterval = 0;
            const bool same = MatchCameraMediaType(own, CurrentMediaType(), &connectedInterval) == index &&
                              connectedInterval == interval;
            if (!same) {
                if (!IsStopped())
                    return VFW_E_NOT_STOPPED;
                if (GetConnected()->QueryAccept(&wanted) != S_OK)
                    return VFW_E_INVALIDMEDIATYPE;
                graph = m_pFilter->GetFilterGraph();
                if (!graph)
                    return VFW_E_NOT_IN_GRAPH;
            }
        }
        hadChoice = m_bChosen;
        oldChoice = m_chosen;
        oldInterval = m_rtChosen;
        m_bChosen = true;
        m_chosen = list[index];
        m_rtChosen = interval;
        m_chosenFor = own;
    }
    if (!graph)
        return S_OK;
    // The graph breaks and remakes the connection, which takes the filter lock again:
    // it is not held here, as the graph's own lock comes first.
    Microsoft::WRL::ComPtr<IFilterGraph2> graph2;
    HRESULT hr = SUCCEEDED(graph.As(&graph2)) ? graph2->ReconnectEx(this, &wanted) : graph->Reconnect(this);
    if (SUCCEEDED(hr))
        return S_OK;
    CAutoLock lock(m_pFilter->pStateLock());
    m_bChosen = hadChoice;
    m_chosen = oldChoice;
    m_rtChosen = oldInterval;
    return hr;
}

STDMETHODIMP CCameraPin::GetFormat(AM_MEDIA_TYPE **ppmt)
{
    if (!ppmt)
        return E_POINTER;
    *ppmt = nullptr;
    CMediaType current;
    if (FAILED(GetMediaType(&current)))
        return VFW_E_NOT_CONNECTED;
    *ppmt = CreateMediaType(&current);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CCameraPin::GetNumberOfCapabilities(int *piCount, int *piSize)
{
    if (!piCount || !piSize)
        return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    CameraOwn own = {};
    CameraCapability list[kMaxCameraCapabilities];
    *piCount = Own(&own) ? static_cast<int>(CameraCapabilities(own, list, kMaxCameraCapabilities)) : 0;
    *piSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CCameraPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE **ppmt, BYTE *pSCC)
{
    if (!ppmt || !pSCC)
        return E_POINTER;
    *ppmt = nullptr;
    if (iIndex < 0)
        return E_INVALIDARG;
    CAutoLock lock(m_pFilter->pStateLock());
    CameraOwn own = {};
    if (!Own(&own))
        return VFW_E_NOT_CONNECTED;
    CameraCapability list[kMaxCameraCapabilities];
    const size_t count = CameraCapabilities(own, list, kMaxCameraCapabilities);
    if (static_cast<size_t>(iIndex) >= count)
        return S_FALSE;
    CMediaType type;
    const HRESULT hr = CameraMediaType(list[iIndex], own.frameLength, &type);
    if (FAILED(hr))
        return hr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    CameraStreamCaps(own, list[iIndex], &caps);
    CopyMemory(pSCC, &caps, sizeof(caps));
    *ppmt = CreateMediaType(&type);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCameraPin::CheckMediaType(const CMediaType *pMediaType)
{
    if (!pMediaType)
        return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    CameraOwn own = {};
    if (!Own(&own))
        return E_FAIL;
    REFERENCE_TIME interval = 0;
    const int index = MatchCameraMediaType(own, *pMediaType, &interval);
    if (index < 0)
        return E_FAIL;
    CMediaType offered;
    if (FAILED(OfferedType(&offered)))
        return E_FAIL;
    if (!m_bChosen)
        return S_OK;
    // A choice is the only type taken, at any listed rate: pacing follows the connection.
    REFERENCE_TIME unused = 0;
    return MatchCameraMediaType(own, offered, &unused) == index ? S_OK : E_FAIL;
}

void CCameraPin::Wake()
{
    if (m_evWake)
        SetEvent(m_evWake.Get());
}

HRESULT CCameraPin::Run(REFERENCE_TIME tStart)
{
    Microsoft::WRL::ComPtr<IReferenceClock> clock;
    m_pFilter->GetSyncSource(clock.GetAddressOf());
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    Microsoft::WRL::ComPtr<IReferenceClock> untaken;  // released after the lock
    {
        CAutoLock live(&m_csLive);
        m_tStart = tStart;
        // Swap, not move-assignment: mingw-w64's ComPtr copies on move and would leave
        // the source holding its reference.
        untaken.Swap(m_clock);
        m_clock.Swap(clock);
        m_bNewClock = true;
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
    return CBmpPushPin::Run(tStart);
}

void CCameraPin::Halt()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    Microsoft::WRL::ComPtr<IReferenceClock> untaken;  // released after the lock
    {
        CAutoLock live(&m_csLive);
        if (m_bRunning)
            m_llCounterPaused = now.QuadPart;
        m_bRunning = false;
        untaken.Swap(m_clock);
    }
    Wake();
}

void CCameraPin::SetChannel(std::unique_ptr<qvx::CChannelReader> reader)
{
    m_frames.SetChannel(std::move(reader));
}

HRESULT CCameraPin::Active()
{
    {
        CAutoLock lock(m_pFilter->pStateLock());
        // Before the streaming thread starts: it must never allocate or draw. A
        // failure costs only the live feed, or the drawn frame (black instead).
        AllocateFrames();
    }
    return CBmpPushPin::Active();
}

HRESULT CCameraPin::Inactive()
{
    m_bHalting = 1;
    Halt();
    const HRESULT hr = CBmpPushPin::Inactive();
    // The worker has stopped: the next run starts a new grid and a new picture.
    m_pLast.reset();
    m_llNextIndex = 0;
    m_llPictureSlot = -1;
    m_pace = LivePace();
    m_frames.Reset();
    m_streamClock.Reset();
    {
        CAutoLock live(&m_csLive);
        m_bCounterStarted = false;
    }
    m_bHalting = 0;
    return hr;
}

bool CCameraPin::StreamTimeNow(REFERENCE_TIME *now)
{
    // The clock and the counter are read with m_csLive free: a clock may take its
    // own lock, and Run and Halt must never wait on it.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    Microsoft::WRL::ComPtr<IReferenceClock> replaced;  // released after the lock
    REFERENCE_TIME tStart = 0;
    LONGLONG counterStart = 0;
    {
        CAutoLock live(&m_csLive);
        if (!m_bRunning)
            return false;
        if (m_bNewClock) {
            replaced.Swap(m_streamClock);
            m_streamClock.Swap(m_clock);
            m_bNewClock = false;
        }
        tStart = m_tStart;
        counterStart = m_llCounterStart;
    }
    if (m_streamClock) {
        REFERENCE_TIME clockTime = 0;
        if (SUCCEEDED(m_streamClock->GetTime(&clockTime))) {
            *now = clockTime - tStart;
            return true;
        }
    }
    *now = CounterToStreamTime(counter.QuadPart, counterStart, m_llCounterFrequency);
    return true;
}

bool CCameraPin::TakeNext(LONGLONG late)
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
            m_frames.PictureChanged();
            return true;
        }
        ReleaseQueued(next);
        --late;
    }
}

void CCameraPin::AllocateFrames()
{
    CameraFormat format = CameraFormat::kRgb24;
    int32_t width = 0, height = 0;
    int64_t interval = 0;
    // Without a type it can read, the frames hold nothing and the run sends black.
    if (!ReadCameraMediaType(CurrentMediaType(), &format, &width, &height, &interval))
        width = height = 0;
    m_frames.Allocate(format, width, height, Format().gray, m_fit, CCameraFrames::RowOrder::kDirectShow);
}

HRESULT CCameraPin::FillBuffer(IMediaSample *pSample)
{
    REFERENCE_TIME start = 0, length = 1;
    bool live = false;
    for (;;) {
        if (m_bHalting || StopRaised())
            return S_FALSE;
        REFERENCE_TIME now = 0;
        if (!StreamTimeNow(&now)) {
            // Paused: a live source sends nothing until it runs.
            WaitForSingleObject(m_evWake.Get(), kIdleWaitMs);
            continue;
        }
        const REFERENCE_TIME frameLength = Format().frameLength;
        length = frameLength > 0 ? frameLength : 1;
        if (m_frames.HasChannel()) {
            // Live frames leave as they come, within the rate (media/live_pacing.h).
            const REFERENCE_TIME earliest = LiveNewFrameEarliest(m_pace, length);
            if (now < earliest) {
                WaitForSingleObject(m_evWake.Get(), LiveWaitMilliseconds(earliest, now, kIdleWaitMs));
                continue;
            }
            if (m_frames.TakeLive(length)) {
                const REFERENCE_TIME due = LiveRepeatDue(m_pace, length);
                if (m_frames.LiveIsNew() || now >= due) {
                    start = now;
                    live = true;
                    break;
                }
                // The last frame, not due again yet: wait for the next one (or the repeat).
                m_frames.WaitForLive(m_evWake.Get(), LiveWaitMilliseconds(due, now, kIdleWaitMs));
                continue;
            }
        }
        // Pictures keep the steady grid, never closer than half a period to the last sample.
        const LONGLONG after = LiveGridIndexAfter(m_pace, length);
        if (m_llNextIndex < after)
            m_llNextIndex = after;
        const LONGLONG index = LiveFrameIndex(m_llNextIndex, now, length);
        start = index * length;
        if (now < start) {
            WaitForSingleObject(m_evWake.Get(), LiveWaitMilliseconds(start, now, kIdleWaitMs));
            continue;
        }
        // Periods pass for the list only once it has sent a frame: the run's first
        // frame of the list is sent whenever it comes, never dropped as late.
        const LONGLONG slot = PictureSlot(start, m_rtPictureLength);
        if (slot < 0) {
            if (!TakeNext(m_pLast ? index - m_llNextIndex : 0))
                return S_FALSE;
        } else if (!m_pLast || slot != m_llPictureSlot) {
            // The slot counts as shown only once its picture came: one decoded late
            // still gets the rest of its slot.
            const QueuedBitmap *before = m_pLast.get();
            if (!TakeNext(m_pLast ? slot - m_llPictureSlot - 1 : 0))
                return S_FALSE;
            if (m_pLast && m_pLast.get() != before)
                m_llPictureSlot = slot;
        }
        if (!m_pLast && now < kNoFeedAfter) {
            // Nothing decoded yet: the periods that pass meanwhile hold no frame.
            m_llNextIndex = index;
            WaitForSingleObject(m_evWake.Get(), kFirstFrameWaitMs);
            continue;
        }
        m_llNextIndex = index + 1;
        break;
    }
    LiveSent(&m_pace, start, length, live && m_frames.LiveIsNew());
    return WriteFrame(pSample, start, start + length, live);
}

HRESULT CCameraPin::WriteFrame(IMediaSample *pSample, REFERENCE_TIME start, REFERENCE_TIME stop, bool live)
{
    // The connection's type cannot change while the worker runs.
    const CMediaType &mt = CurrentMediaType();
    if (!m_frames.Bytes()) {
        // No frame of the connection's type could be had: black (zeros) rather than
        // an older frame's bytes.
        const ConstVideoFrame nothing;  // no data: black
        return WriteSample(pSample, mt, nothing, start, stop, Uncovered::kBlack) ? S_OK : S_FALSE;
    }
    m_frames.Show(live, !live && m_pLast ? m_pLast.get() : nullptr);
    return WriteSample(pSample, mt, PreparedBytes{m_frames.Bytes(), m_frames.Size()}, start, stop) ? S_OK : S_FALSE;
}
