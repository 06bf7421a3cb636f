#include "push/bmp_push_pin.h"

#include <dvdmedia.h>
#include <wrl/client.h>

#include <new>
#include <string>
#include <vector>

#include "push/bmp_push_decode_ahead.h"
#include "push/picture_file_decode.h"
#include "media/frame_convert.h"
#include "media/image_size.h"
#include "push/video_format.h"
#include "media/video_frame.h"
#include "formats/bmp_headers.h"
#include "formats/gray_palette.h"
#include "platform/background_free.h"
#include "platform/imaging/image_file_decode.h"
#include "platform/unique_handle.h"

using namespace qvx;

static_assert(sizeof(VIDEOINFO) == 1128, "the format block is one whole VIDEOINFO");
static_assert(sizeof(QueuedBitmap) == (sizeof(void *) == 8 ? 32 : 24), "a queue entry is a Win32 BITMAP");

namespace {

// A bitmap size the pixel kernels can scale from.
bool ScalableSize(LONG width, LONG height)
{
    return width >= 1 && width <= kMaxVideoSide && height >= 1 && height <= kMaxVideoSide;
}

const LONG kQueueLimit = 10;  // producers wait while more entries than this are queued
const WORD kSizeCheckBits = 24;  // frame sizes are checked against the larger output depth

HBITMAP EndMarkerHandle()
{
    return reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1));
}

}  // namespace

CBmpPushPin::CBmpPushPin(HRESULT *phr, CSource *pFilter, LPCWSTR pObjectName, LPCWSTR pPinName)
    : CSourceStream(pObjectName, phr, pFilter, pPinName),
      m_iImageWidth(0),
      m_iImageHeight(0),
      m_rtFrameLength(400000),
      m_rtNextStart(0),
      m_bStop(0),
      m_bLoop(0),
      m_llFramesDelivered(0),
      m_bGray(0),
      m_hFeederWork(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_bFrameFilled(0),
      m_bReservedReleaser(false)
{
    // First: the destructor wakes these even when construction stops early.
    InitializeConditionVariable(&m_cvEntry);
    InitializeConditionVariable(&m_cvRoom);
    try {
        m_pBlocks = std::make_shared<CBmpPushBlockPool>();
    } catch (const std::bad_alloc &) {
    }
    if (!m_pBlocks || !m_hFeederWork) {
        if (phr)
            *phr = E_OUTOFMEMORY;
        return;
    }
    m_pQueue.reset(new (std::nothrow) CGenericList<QueuedBitmap>(L"Input bitmaps queue"));
    if (!m_pQueue) {
        if (phr)
            *phr = E_OUTOFMEMORY;
        return;
    }
}

CBmpPushPin::~CBmpPushPin()
{
    // Normally the filter has stopped us; make sure no thread of ours outlives the pin.
    RaiseStop();
    {
        CAutoLock lock(&m_csAbort);
        m_bFeederExit = true;
    }
    RetireFeeder();
    if (m_hFeederThread) {
        // It leaves its run after at most the current file and then ends.
        SetEvent(m_hFeederWork.Get());
        WaitForSingleObject(m_hFeederThread.Get(), INFINITE);
        m_hFeederThread.Reset();
    }
    StopWorker();
    if (m_pQueue)
        FlushQueue();
    if (m_bReservedReleaser)
        background_free::Unreserve();
}

void CBmpPushPin::ReleaseEntry(QueuedBitmap *entry)
{
    if (!entry)
        return;
    if (entry->bmBits)
        m_pBlocks->Release(entry);
    else
        delete entry;  // an end marker carries no block
}

bool CBmpPushPin::WaitForRoom(const FeederRun *feeder)
{
    // Called with m_csQueue held. Flushes, takes and a feeder's abort wake it.
    while (m_pQueue->GetCount() > kQueueLimit) {
        // An aborted feeder must not wait for room that only the next run would make.
        if (feeder && feeder->aborted.load())
            return false;
        SleepConditionVariableCS(&m_cvRoom, m_csQueue.Native(), INFINITE);
    }
    return !(feeder && feeder->aborted.load());
}

bool CBmpPushPin::FitsFrameSize(LONG width, LONG height) const
{
    // A top-down frame size (found in a top-down first file) is negative, while GDI
    // reports every bitmap's height as positive: compare magnitudes. A 0 field
    // accepts any value.
    if (m_bAnySize)
        return ScalableSize(width, height);
    return (m_iImageWidth == 0 || m_iImageWidth == width) &&
           (m_iImageHeight == 0 || (m_iImageHeight < 0 ? -m_iImageHeight : m_iImageHeight) == height);
}

void CBmpPushPin::DropMisfitsLocked()
{
    if (m_bAnySize || m_iImageWidth == 0 || m_iImageHeight == 0)
        return;
    const int dropped = m_pQueue->RemoveIf([this](QueuedBitmap *entry) {
        if (!entry || !entry->bmBits || FitsFrameSize(entry->bmWidth, entry->bmHeight))
            return false;
        ReleaseEntry(entry);
        return true;
    });
    if (dropped > 0) {
        m_llFramesDropped += dropped;
        WakeAllConditionVariable(&m_cvRoom);
    }
}

HRESULT CBmpPushPin::Append(QueuedBitmap *entry, const FeederRun *feeder)
{
    {
        CAutoLock lock(&m_csQueue);
        // Checked again with the append: discovery may have fixed the size since the
        // producer's first look.
        if (entry->bmBits && !FitsFrameSize(entry->bmWidth, entry->bmHeight)) {
            ReleaseEntry(entry);
            return VFW_E_INVALID_FILE_FORMAT;
        }
        // The room test and the append share one critical section, so the queue
        // never holds more than kQueueLimit + 1 entries. An abort raised before
        // Inactive's flush either sees this entry flushed or keeps it out.
        if (WaitForRoom(feeder)) {
            if (m_pQueue->AddTail(entry)) {
                WakeConditionVariable(&m_cvEntry);
                return entry->bmBits ? S_OK : S_FALSE;
            }
            ReleaseEntry(entry);
            return E_FAIL;
        }
    }
    ReleaseEntry(entry);
    return S_FALSE;
}

HRESULT CBmpPushPin::QueueBitmap(HBITMAP *phBitmap)
{
    return QueueBitmapFrom(phBitmap, nullptr);
}

HRESULT CBmpPushPin::QueueBitmapFrom(HBITMAP *phBitmap, const FeederRun *feeder)
{
    if (!phBitmap)
        return E_POINTER;

    // Back-pressure first, for every call: a producer waits while the queue is long.
    LONG width = 0, height = 0;
    {
        CAutoLock lock(&m_csQueue);
        if (!WaitForRoom(feeder))
            return S_FALSE;
        width = m_iImageWidth;
        height = m_iImageHeight;
    }

    const HBITMAP handle = *phBitmap;
    if (handle == EndMarkerHandle()) {
        auto *marker = new (std::nothrow) QueuedBitmap{};
        if (!marker)
            return E_FAIL;
        return Append(marker, feeder);
    }

    QueuedBitmap description = {};
    // GetObjectW also describes brushes, pens and fonts (into the same bytes), so
    // only a bitmap handle counts as described.
    if (GetObjectType(handle) != OBJ_BITMAP || GetObjectW(handle, sizeof(BITMAP), &description) == 0)
        return E_FAIL;
    if ((description.bmBitsPixel != 24 && description.bmBitsPixel != 32) || description.bmPlanes != 1)
        return VFW_E_INVALID_FILE_FORMAT;
    // A first look at the size, before the copy (Append looks again).
    if (m_bAnySize) {
        if (!ScalableSize(description.bmWidth, description.bmHeight))
            return VFW_E_INVALID_FILE_FORMAT;
    } else if (width != 0 && width != description.bmWidth) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    // A top-down frame size (found in a top-down first file) is negative, while GDI
    // reports every bitmap's height as positive: compare magnitudes.
    if (!m_bAnySize && height != 0 && (height < 0 ? -height : height) != description.bmHeight)
        return VFW_E_INVALID_FILE_FORMAT;

    uint32_t bytes = 0;
    if (!PixelCopySize(description.bmWidthBytes, description.bmHeight, &bytes))
        return E_OUTOFMEMORY;
    QueuedBitmap *entry = m_pBlocks->Acquire(bytes);
    if (!entry)
        return E_OUTOFMEMORY;
    void *pixels = entry->bmBits;
    // GetBitmapBits copies WORD-aligned rows, while GetObjectW reports a DIB
    // section's DWORD-aligned stride (a 3-pixel 24-bit row: 10 bytes copied, 12
    // reported), so the copy's rows lie copied / height bytes apart.
    const LONG copied = GetBitmapBits(handle, static_cast<LONG>(bytes), pixels);
    const int64_t pixelBytes = (static_cast<int64_t>(description.bmWidth) * description.bmBitsPixel + 7) / 8;
    if (copied <= 0 || copied % description.bmHeight != 0 || copied / description.bmHeight < pixelBytes) {
        ReleaseEntry(entry);
        return E_FAIL;
    }
    *entry = description;
    entry->bmWidthBytes = copied / description.bmHeight;
    entry->bmBits = pixels;
    return Append(entry, feeder);
}

HRESULT CBmpPushPin::QueuePixelBlock(QueuedBitmap *picture, const FeederRun &run)
{
    if (!picture || !picture->bmBits)
        return E_POINTER;
    QueuedBitmap *entry = CBmpPushBlockPool::EntryOfPixels(picture->bmBits);
    *entry = *picture;
    *picture = QueuedBitmap{};
    if ((entry->bmBitsPixel != 24 && entry->bmBitsPixel != 32) || entry->bmPlanes != 1 || entry->bmHeight <= 0) {
        ReleaseEntry(entry);
        return VFW_E_INVALID_FILE_FORMAT;
    }
    return Append(entry, &run);  // checks the size
}

void CBmpPushPin::FlushQueue()
{
    CAutoLock lock(&m_csQueue);
    while (QueuedBitmap *entry = m_pQueue->RemoveHead())
        ReleaseEntry(entry);
    WakeAllConditionVariable(&m_cvRoom);
}

void CBmpPushPin::RaiseStop()
{
    // Under the queue lock, so a FillBuffer about to wait cannot miss the wake-up.
    CAutoLock lock(&m_csQueue);
    m_bStop = 1;
    WakeAllConditionVariable(&m_cvEntry);
}

BOOL CBmpPushPin::HasQueuedBitmaps()
{
    CAutoLock lock(&m_csQueue);
    return m_pQueue->GetCount() > 0 ? TRUE : FALSE;
}

BOOL CBmpPushPin::HasFrameReady()
{
    return m_bFrameFilled ? TRUE : FALSE;
}

QueuedBitmap *CBmpPushPin::TakeQueuedHead()
{
    CAutoLock lock(&m_csQueue);
    QueuedBitmap *entry = m_pQueue->RemoveHead();
    if (entry)
        WakeConditionVariable(&m_cvRoom);
    return entry;
}

void CBmpPushPin::ReleaseQueued(QueuedBitmap *entry)
{
    ReleaseEntry(entry);
}

LONGLONG CBmpPushPin::FramesDelivered()
{
    CAutoLock lock(&m_csStats);
    return m_llFramesDelivered;
}

LONGLONG CBmpPushPin::FramesDropped()
{
    CAutoLock lock(&m_csQueue);
    return m_llFramesDropped;
}

HRESULT CBmpPushPin::FillBuffer(IMediaSample *pSample)
{
    QueuedBitmap *taken = nullptr;
    {
        CAutoLock lock(&m_csQueue);
        for (;;) {
            // Woken by a producer's append or by the stop flag.
            while (m_pQueue->IsEmpty() && !m_bStop)
                SleepConditionVariableCS(&m_cvEntry, m_csQueue.Native(), INFINITE);
            taken = m_pQueue->RemoveHead();
            if (taken)
                WakeConditionVariable(&m_cvRoom);
            // Every size change drops what does not fit; this is the last guard that
            // no frame of another size is clipped into the sample.
            if (!taken || !taken->bmBits || m_bStop || FitsFrameSize(taken->bmWidth, taken->bmHeight))
                break;
            ReleaseEntry(taken);
            taken = nullptr;
            ++m_llFramesDropped;
        }
    }
    if (taken && !taken->bmBits) {
        ReleaseEntry(taken);
        FlushQueue();
        return S_FALSE;
    }
    if (m_bStop) {
        ReleaseEntry(taken);
        FlushQueue();
        return S_FALSE;
    }
    EntryOwner owner{this, taken};

    // Anything the frame cannot be written into ends the stream instead.
    CMediaType mt;
    if (GetMediaType(&mt) != S_OK) {
        FlushQueue();
        return S_FALSE;
    }
    const REFERENCE_TIME start = m_rtNextStart;
    const REFERENCE_TIME stop = start + reinterpret_cast<const VIDEOINFOHEADER *>(mt.Format())->AvgTimePerFrame;
    ConstVideoFrame source;  // empty (nothing written) when the entry cannot be described
    DescribeBitmapBits(taken->bmWidth, taken->bmHeight, taken->bmWidthBytes, taken->bmBitsPixel, taken->bmBits,
                       &source);
    if (!WriteSample(pSample, mt, source, start, stop, Uncovered::kKept)) {
        FlushQueue();
        return S_FALSE;
    }
    m_rtNextStart = stop;
    return m_bStop ? S_FALSE : S_OK;
}

bool CBmpPushPin::WriteSample(IMediaSample *pSample, const CMediaType &mt, const ConstVideoFrame &source,
                              REFERENCE_TIME start, REFERENCE_TIME stop, Uncovered uncovered)
{
    BYTE *buffer = nullptr;
    if (!pSample || FAILED(pSample->GetPointer(&buffer)) || !buffer)
        return false;
    if (!mt.Format() || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    const BITMAPINFOHEADER &header = reinterpret_cast<const VIDEOINFOHEADER *>(mt.Format())->bmiHeader;
    const long capacity = pSample->GetSize();
    LONG actual = static_cast<LONG>(header.biSizeImage);
    if (capacity >= 0 && actual > capacity)
        actual = capacity;

    const LONG targetHeight = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    // A frame smaller than the format leaves part of the buffer as it was (an older
    // frame's bytes): a pin that must not show those makes that part black.
    if (uncovered == Uncovered::kBlack && actual > 0 &&
        (!source.data[0] || source.width < header.biWidth || source.height < targetHeight))
        ZeroMemory(buffer, static_cast<size_t>(actual));
    if (source.data[0]) {
        const FrameTarget target = {buffer, capacity > 0 ? static_cast<uint32_t>(capacity) : 0u, header.biWidth,
                                    header.biHeight, FrameStride(header.biSizeImage, header.biHeight),
                                    header.biBitCount == 8};
        ConvertFrame(source, target);
    }
    FinishSample(pSample, mt, actual, start, stop);
    return true;
}

bool CBmpPushPin::WriteSample(IMediaSample *pSample, const CMediaType &mt, const PreparedBytes &prepared,
                              REFERENCE_TIME start, REFERENCE_TIME stop)
{
    BYTE *buffer = nullptr;
    if (!pSample || FAILED(pSample->GetPointer(&buffer)) || !buffer || !prepared.bytes)
        return false;
    if (!mt.Format() || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    const long capacity = pSample->GetSize();
    uint32_t actual = reinterpret_cast<const VIDEOINFOHEADER *>(mt.Format())->bmiHeader.biSizeImage;
    if (actual > prepared.size)
        actual = prepared.size;
    if (capacity >= 0 && actual > static_cast<uint32_t>(capacity))
        actual = static_cast<uint32_t>(capacity);
    CopyMemory(buffer, prepared.bytes, actual);
    FinishSample(pSample, mt, static_cast<LONG>(actual), start, stop);
    return true;
}

void CBmpPushPin::FinishSample(IMediaSample *pSample, const CMediaType &mt, LONG actual, REFERENCE_TIME start,
                               REFERENCE_TIME stop)
{
    Microsoft::WRL::ComPtr<IMediaSample2> sample2;
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void **>(sample2.GetAddressOf())))) {
        AM_SAMPLE2_PROPERTIES props = {};
        sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE *>(&props));
        props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        AM_MEDIA_TYPE *typeCopy = CreateMediaType(&mt);
        props.pMediaType = typeCopy;
        props.tStart = start;
        props.tStop = stop;
        props.lActual = actual;
        sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE *>(&props));
        // Without AM_SAMPLE_TYPECHANGED a sample keeps no type from us; release our
        // copy unless this sample took the very pointer.
        AM_SAMPLE2_PROPERTIES check = {};
        if (typeCopy) {
            if (FAILED(sample2->GetProperties(sizeof(check), reinterpret_cast<BYTE *>(&check))) ||
                check.pMediaType != typeCopy)
                DeleteMediaType(typeCopy);
        }
    } else {
        // A sample of another allocator may offer IMediaSample alone: the same
        // times, sync point and length through it (the type is unchanged either way).
        pSample->SetTime(&start, &stop);
        pSample->SetSyncPoint(TRUE);
        pSample->SetActualDataLength(actual);
    }

    {
        CAutoLock lock(&m_csStats);
        ++m_llFramesDelivered;
    }
    m_bFrameFilled = 1;
}

CBmpPushPin::FrameFormat CBmpPushPin::Format()
{
    CAutoLock lock(&m_csQueue);
    return FrameFormat{m_iImageWidth, m_iImageHeight, m_rtFrameLength, m_bGray != 0};
}

void CBmpPushPin::SetFrameSize(LONG width, LONG height)
{
    CAutoLock lock(&m_csQueue);
    m_iImageWidth = width;
    m_iImageHeight = height;
    DropMisfitsLocked();
}

void CBmpPushPin::SetFrameLength(REFERENCE_TIME length)
{
    CAutoLock lock(&m_csQueue);
    m_rtFrameLength = length;
}

void CBmpPushPin::SetGrayOutput(bool gray)
{
    CAutoLock lock(&m_csQueue);
    m_bGray = gray ? 1 : 0;
}

bool CBmpPushPin::SetFileList(const CStringArray &list)
{
    CAutoLock lock(m_pFilter->pStateLock());
    return m_FileList.Copy(list);
}

bool CBmpPushPin::CopyFileList(CStringArray *list)
{
    CAutoLock lock(m_pFilter->pStateLock());
    return list && list->Copy(m_FileList);
}

namespace {

// The frame size in the info header of a .bmp file; false when it cannot be read.
bool ReadBmpFileFrameSize(LPCWSTR path, LONG *width, LONG *height)
{
    UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    if (SetFilePointer(file.Get(), kBmpFileHeaderSize, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    BYTE info[kBmpInfoHeaderSize];
    DWORD read = 0;
    return ReadFile(file.Get(), info, sizeof(info), &read, nullptr) &&
           ReadBmpInfoSize(info, read, reinterpret_cast<int32_t *>(width), reinterpret_cast<int32_t *>(height));
}

}  // namespace

HRESULT CBmpPushPin::DiscoverFrameSize()
{
    {
        CAutoLock lock(&m_csQueue);
        if (m_rtFrameLength == 0)
            return E_INVALIDARG;
        if (m_iImageWidth != 0 && m_iImageHeight != 0)
            return IsUsableFrameSize(m_iImageWidth, m_iImageHeight, kSizeCheckBits) ? S_OK : E_INVALIDARG;
    }
    // The first file's name, under its own guard, taken before the queue lock (the
    // lock order). A connected pin's size is fixed, so the streaming thread never
    // comes here.
    CString first;
    {
        CAutoLock lock(m_pFilter->pStateLock());
        if (m_FileList.GetSize() > 0)
            first = m_FileList[0];
    }
    for (bool fileRead = false;;) {
        LONG fileWidth = 0, fileHeight = 0;
        if (fileRead && !ReadBmpFileFrameSize(first, &fileWidth, &fileHeight))
            return E_INVALIDARG;
        CAutoLock lock(&m_csQueue);
        if (m_iImageWidth != 0 && m_iImageHeight != 0)  // fixed meanwhile
            return IsUsableFrameSize(m_iImageWidth, m_iImageHeight, kSizeCheckBits) ? S_OK : E_INVALIDARG;
        // The newest real bitmap: an end marker carries no size.
        const QueuedBitmap *newest = nullptr;
        for (POSITION pos = m_pQueue->GetHeadPosition(); pos;) {
            const QueuedBitmap *entry = m_pQueue->GetNext(pos);
            if (entry && entry->bmBits)
                newest = entry;
        }
        LONG width = fileWidth, height = fileHeight;
        if (newest) {
            width = newest->bmWidth;
            height = newest->bmHeight;
        } else if (!fileRead) {
            if (first.IsEmpty())
                return E_INVALIDARG;
            // The file is read with no lock held, then the queue is looked at again.
            fileRead = true;
            continue;
        }
        if (!IsUsableFrameSize(width, height, kSizeCheckBits))
            return E_INVALIDARG;
        m_iImageWidth = width;
        m_iImageHeight = height;
        DropMisfitsLocked();  // older bitmaps of another size, queued while the size was open
        return S_OK;
    }
}

HRESULT CBmpPushPin::GetMediaType(CMediaType *pMediaType)
{
    if (!pMediaType)
        return E_POINTER;
    if (FAILED(DiscoverFrameSize()))
        return E_FAIL;
    return MediaTypeAtDepth(Format().gray, pMediaType);
}

HRESULT CBmpPushPin::MediaTypeAtDepth(bool gray, CMediaType *pMediaType)
{
    if (!pMediaType)
        return E_POINTER;
    if (FAILED(DiscoverFrameSize()))
        return E_FAIL;
    const FrameFormat current = Format();
    auto *format = reinterpret_cast<VIDEOINFO *>(pMediaType->AllocFormatBuffer(sizeof(VIDEOINFO)));
    if (!format)
        return E_OUTOFMEMORY;
    ZeroMemory(format, sizeof(VIDEOINFO));
    format->AvgTimePerFrame = current.frameLength;
    BITMAPINFOHEADER &header = format->bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = current.width;
    header.biHeight = current.height;
    header.biPlanes = 1;
    header.biBitCount = gray ? 8 : 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = GetBitmapSize(&header);
    header.biClrUsed = gray ? 256 : 0;
    if (gray)
        BuildGrayPalette(reinterpret_cast<uint8_t *>(format->bmiColors));

    pMediaType->SetType(&MEDIATYPE_Video);
    pMediaType->SetFormatType(&FORMAT_VideoInfo);
    pMediaType->SetTemporalCompression(FALSE);
    const GUID subtype = GetBitmapSubtype(&header);
    pMediaType->SetSubtype(&subtype);
    pMediaType->SetSampleSize(header.biSizeImage);
    return S_OK;
}

HRESULT CBmpPushPin::CheckMediaType(const CMediaType *pMediaType)
{
    if (!pMediaType)
        return E_POINTER;
    // Only the frames FillBuffer really writes: a downstream filter trusts the
    // connection's size and format block.
    CMediaType own;
    if (GetMediaType(&own) != S_OK)
        return E_FAIL;
    return IsOfferedVideoFormat(own, *pMediaType) ? S_OK : E_FAIL;
}

HRESULT CBmpPushPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest)
{
    CAutoLock lock(m_pFilter->pStateLock());
    if (!pAlloc || !pRequest)
        return E_POINTER;
    CMediaType mt;
    HRESULT hr = GetMediaType(&mt);
    if (FAILED(hr))
        return hr;
    if (pRequest->cBuffers == 0)
        pRequest->cBuffers = 2;
    pRequest->cbBuffer = static_cast<long>(reinterpret_cast<const VIDEOINFOHEADER *>(mt.Format())->bmiHeader.biSizeImage);
    ALLOCATOR_PROPERTIES granted = {};
    hr = pAlloc->SetProperties(pRequest, &granted);
    if (FAILED(hr))
        return hr;
    if (granted.cbBuffer < pRequest->cbBuffer)
        return E_FAIL;
    // The buffers are allocated only at Commit: try it now, so a frame size whose
    // buffers cannot be had fails the connection instead of a later Run.
    hr = pAlloc->Commit();
    if (FAILED(hr))
        return hr;
    pAlloc->Decommit();
    return S_OK;
}

STDMETHODIMP CBmpPushPin::Notify(IBaseFilter *, Quality)
{
    return E_FAIL;
}

void CBmpPushPin::RetireFeeder()
{
    std::shared_ptr<FeederRun> run;
    {
        CAutoLock lock(&m_csAbort);
        run = std::move(m_pCurrentRun);
        if (m_pNextRun == run)
            m_pNextRun.reset();  // not taken up yet: it is never played
    }
    if (!run)
        return;
    run->aborted = 1;
    // A feeder waiting for a decoded picture wakes on the event, one waiting for
    // room looks at the flag when woken.
    SetEvent(run->abortEvent.Get());
    CAutoLock lock(&m_csQueue);
    WakeAllConditionVariable(&m_cvRoom);
}

void CBmpPushPin::RequestEndOfStream()
{
    CAutoLock lock(m_pFilter->pStateLock());
    RetireFeeder();
    RaiseStop();
}

HRESULT CBmpPushPin::Active()
{
    CAutoLock lock(m_pFilter->pStateLock());
    m_bFrameFilled = 0;
    // A run without buffers or without a streaming thread would never deliver and
    // never end. The state change still succeeds (a failed Pause inside a graph's Run
    // is not rolled back by every host), but the stream ends at once with
    // EC_ERRORABORT, so the graph neither stalls nor reports success in silence.
    const HRESULT hr = CSourceStream::Active();
    if (FAILED(hr)) {
        CBaseOutputPin::Inactive();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return S_OK;
    }
    if (m_FileList.GetSize() > 0)
        HandFilesToFeeder();
    // Stop gives the run's frame memory back; a releaser started now (where starting
    // a thread costs nothing that anyone waits for) frees it, so Stop does not wait.
    // It is kept until the pin goes, so the next run does not wait for it either.
    if (!m_bReservedReleaser) {
        background_free::Reserve();
        m_bReservedReleaser = true;
    }
    return S_OK;
}

void CBmpPushPin::HandFilesToFeeder()
{
    // Called under the filter lock by Active. A run that cannot be had (memory, an
    // event, the thread) simply plays no files, as a list of undecodable files would.
    std::shared_ptr<FeederRun> run;
    try {
        run = std::make_shared<FeederRun>();
        run->files.reserve(static_cast<size_t>(m_FileList.GetSize()));
        for (INT_PTR index = 0; index < m_FileList.GetSize(); ++index)
            run->files.emplace_back(static_cast<const wchar_t *>(m_FileList[index]));
    } catch (const std::bad_alloc &) {
        return;
    }
    run->abortEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!run->abortEvent)
        return;
    if (!m_hFeederThread) {
        m_hFeederThread.Reset(CreateThread(nullptr, 0, FeederThreadProc, this, 0, nullptr));
        if (!m_hFeederThread)
            return;
    }
    {
        CAutoLock abort(&m_csAbort);
        m_pCurrentRun = run;
        m_pNextRun = std::move(run);
    }
    SetEvent(m_hFeederWork.Get());
}

HRESULT CBmpPushPin::Inactive()
{
    CAutoLock lock(m_pFilter->pStateLock());
    RetireFeeder();
    FlushQueue();
    // The stop flag is what lets a waiting FillBuffer return, so the worker can end.
    RaiseStop();
    CSourceStream::Inactive();
    // Once the worker has stopped: a frame it was filling must not carry its time
    // into the next run.
    m_rtNextStart = 0;
    m_bStop = 0;
    // A stopped filter holds no frame memory beyond what is still queued.
    m_pBlocks->Trim();
    return S_OK;
}

void CBmpPushPin::FeedRuns()
{
    for (;;) {
        WaitForSingleObject(m_hFeederWork.Get(), INFINITE);
        std::shared_ptr<FeederRun> run;
        {
            CAutoLock lock(&m_csAbort);
            if (m_bFeederExit)
                return;
            run = std::move(m_pNextRun);
        }
        if (run)
            PlayRun(run);
    }
}

void CBmpPushPin::PlayRun(const std::shared_ptr<FeederRun> &run)
{
    const INT_PTR count = static_cast<INT_PTR>(run->files.size());
    if (count == 0)
        return;
    CBmpPushDecodeAhead::Options options;
    options.decode = [](const wchar_t *path, ImageFileBuffer &buffer, const PixelBlockFunctions &blocks,
                        BITMAP *picture) { return DecodePictureFile(path, buffer, blocks, picture); };
    // The decoders fill blocks of the pin's pool; the functions keep the pool alive
    // for a decoder that finishes after the pin.
    const std::shared_ptr<CBmpPushBlockPool> pool = m_pBlocks;
    options.blocks = {[pool](size_t bytes) { return pool->AcquirePixels(bytes); },
                      [pool](void *pixels) { pool->ReleasePixels(pixels); }};
    options.gdiplus = true;
    std::vector<std::wstring> files;
    try {
        files = run->files;
    } catch (const std::bad_alloc &) {
        files.clear();  // no decoder then: every file is one that fails to decode
    }
    CBmpPushDecodeAhead ahead(std::move(files), std::move(options));
    ahead.Start();
    const HANDLE abort = run->abortEvent.Get();
    for (;;) {
        bool queued = false;
        for (INT_PTR index = 0; index < count; ++index) {
            QueuedBitmap picture = {};
            if (ahead.TakeNext(abort, m_bLoop != 0, &picture) == CBmpPushDecodeAhead::Outcome::Picture &&
                SUCCEEDED(QueuePixelBlock(&picture, *run)))
                queued = true;
            if (run->aborted.load())
                return;
        }
        if (!m_bLoop)
            break;
        if (count == 1 && queued && RepeatsLastPicture()) {
            // The one picture stays shown: decoding it again each period would only
            // give the same frame. A file that failed is tried again on the next pass.
            WaitForSingleObject(abort, INFINITE);
            return;
        }
    }
    HBITMAP marker = EndMarkerHandle();
    QueueBitmapFrom(&marker, run.get());
}

DWORD WINAPI FeederThreadProc(LPVOID pPin)
{
    static_cast<CBmpPushPin *>(pPin)->FeedRuns();
    return 0;
}
