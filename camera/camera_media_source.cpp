// IMFMediaSourceEx is declared for Windows 8 and later; nothing here needs more than
// the module's Windows 7 elsewhere (the interface is only answered, never required).
#undef WINVER
#define WINVER 0x0602
#include "camera/camera_media_source.h"

#include <mfapi.h>
#include <mferror.h>

#include <wrl/client.h>

#include <atomic>
#include <deque>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "camera/camera_frames.h"
#include "platform/mf_declarations.h"
#include "media/live_pacing.h"
#include "platform/com_base.h"
#include "platform/unique_handle.h"
#include "push/bmp_push_block_pool.h"
#include "push/bmp_push_decode_ahead.h"

using Microsoft::WRL::ComPtr;

using namespace qvx;

namespace {

// The source has one stream. Allocator and attribute calls that name another number get
// MF_E_INVALIDSTREAMNUMBER.
const DWORD kStreamId = 0;
const UINT32 kProvidedPoolSamples = 4;  // what the source asks of an allocator handed to it
const size_t kOwnPoolSamples = 6;       // its own recycled samples
const size_t kMaxRequests = 64;         // requests beyond these are refused, not queued
const uint32_t kIdleWaitMs = 100;       // longest wait while idle: a missed wake-up costs this much
const uint32_t kFirstFrameWaitMs = 5;   // step while the first picture is being decoded
const int64_t kNoFeedAfter = 10000000;  // as the DirectShow camera: the placeholder after a second

// Media Foundation's platform functions, bound when a source is first made: the
// module must load where mfplat.dll is missing (Windows N editions), since its
// DirectShow camera needs none of it.
class Mf {
public:
    static HRESULT CreateMediaType(IMFMediaType **type) { return Call(&Table::createMediaType, type); }
    static HRESULT CreateStreamDescriptor(DWORD id, DWORD count, IMFMediaType **types, IMFStreamDescriptor **out)
    {
        return Call(&Table::createStreamDescriptor, id, count, types, out);
    }
    static HRESULT CreatePresentationDescriptor(DWORD count, IMFStreamDescriptor **streams,
                                                IMFPresentationDescriptor **out)
    {
        return Call(&Table::createPresentationDescriptor, count, streams, out);
    }
    static HRESULT CreateAttributes(IMFAttributes **out, UINT32 size) { return Call(&Table::createAttributes, out, size); }
    static HRESULT CreateEventQueue(IMFMediaEventQueue **out) { return Call(&Table::createEventQueue, out); }
    static HRESULT CreateSample(IMFSample **out) { return Call(&Table::createSample, out); }
    static HRESULT CreateMemoryBuffer(DWORD bytes, IMFMediaBuffer **out) { return Call(&Table::createMemoryBuffer, bytes, out); }

private:
    // The signatures must match the exports of mfplat.dll, calling convention included: Bind casts
    // the found addresses to these types and nothing checks them later.
    struct Table {
        HRESULT(WINAPI *createMediaType)(IMFMediaType **);
        HRESULT(WINAPI *createStreamDescriptor)(DWORD, DWORD, IMFMediaType **, IMFStreamDescriptor **);
        HRESULT(WINAPI *createPresentationDescriptor)(DWORD, IMFStreamDescriptor **, IMFPresentationDescriptor **);
        HRESULT(WINAPI *createAttributes)(IMFAttributes **, UINT32);
        HRESULT(WINAPI *createEventQueue)(IMFMediaEventQueue **);
        HRESULT(WINAPI *createSample)(IMFSample **);
        HRESULT(WINAPI *createMemoryBuffer)(DWORD, IMFMediaBuffer **);
    };
    // Each wrapper above names its table entry by member pointer and ends up here. When the table
    // is not bound the wrapper returns ERROR_MOD_NOT_FOUND as an HRESULT and leaves its out
    // pointer unwritten, so callers must look at the result first.
    template <typename Function, typename... Args>
    static HRESULT Call(Function Table::*member, Args... args)
    {
        const Table *table = Bound();
        return table ? (table->*member)(args...) : HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    // Runs through INIT_ONCE. It returns TRUE even when the library or a function is not found,
    // which marks the attempt as done: the failure is remembered, and later calls do not search
    // again.
    static BOOL CALLBACK Bind(INIT_ONCE *, void *, void **)
    {
        // Kept loaded for the module's lifetime: sources made from it may outlive any caller.
        HMODULE module = LoadLibraryW(L"mfplat.dll");
        if (!module)
            return TRUE;
        // Filled as a local and copied to s_table only when all seven functions were found, so a
        // caller sees the full table or none.
        Table table = {};
        bool all = true;
        // The slot is a pointer to a function pointer; removing one pointer level gives the type
        // the address is cast to. One missing export turns all to false for good.
        auto bind = [&](auto *slot, const char *name) {
            FARPROC proc = GetProcAddress(module, name);
            all = all && proc;
            *slot = reinterpret_cast<std::remove_pointer_t<decltype(slot)>>(reinterpret_cast<void *>(proc));
        };
        bind(&table.createMediaType, "MFCreateMediaType");
        bind(&table.createStreamDescriptor, "MFCreateStreamDescriptor");
        bind(&table.createPresentationDescriptor, "MFCreatePresentationDescriptor");
        bind(&table.createAttributes, "MFCreateAttributes");
        bind(&table.createEventQueue, "MFCreateEventQueue");
        bind(&table.createSample, "MFCreateSample");
        bind(&table.createMemoryBuffer, "MFCreateMemoryBuffer");
        if (all) {
            s_table = table;
            s_bound = true;
        }
        return TRUE;
    }
    static const Table *Bound()
    {
        // InitOnceExecuteOnce makes callers on other threads wait until Bind has finished, which
        // is why s_bound and s_table can be read here without a lock.
        InitOnceExecuteOnce(&s_once, Bind, nullptr, nullptr);
        return s_bound ? &s_table : nullptr;
    }
    static INIT_ONCE s_once;
    static Table s_table;
    static bool s_bound;
};
INIT_ONCE Mf::s_once = INIT_ONCE_STATIC_INIT;
Mf::Table Mf::s_table = {};
bool Mf::s_bound = false;

// The formats a Media Foundation type is made of: IYUV and the palette type have no place
// in its list (I420 carries the same bytes; Y800 carries gray without a palette).
bool ListedForMediaFoundation(CameraFormat format)
{
    return format != CameraFormat::kIyuv && format != CameraFormat::kRgb8;
}

// FOURCC 'Y800' in the video subtype base GUID.
const GUID kMfY800 = {0x30303859, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// kRgb24 leaves the switch and gets the RGB24 subtype at the end. kRgb8 would get it too, but
// Initialize drops that format through ListedForMediaFoundation before a type is made.
const GUID &SubtypeOf(CameraFormat format)
{
    switch (format) {
    case CameraFormat::kRgb32: return MFVideoFormat_RGB32;
    case CameraFormat::kYuy2: return MFVideoFormat_YUY2;
    case CameraFormat::kNv12: return MFVideoFormat_NV12;
    case CameraFormat::kI420:
    case CameraFormat::kIyuv: return MFVideoFormat_I420;
    case CameraFormat::kY800: return kMfY800;
    case CameraFormat::kRgb24:
    case CameraFormat::kRgb8: break;
    }
    return MFVideoFormat_RGB24;
}

// The way back from SubtypeOf. kIyuv and kRgb8 are not in the array because they share a subtype
// with kI420 and kRgb24: each subtype must lead to a single format. When nothing matches, *format
// is not written.
bool FormatOfSubtype(const GUID &subtype, CameraFormat *format)
{
    const CameraFormat formats[] = {CameraFormat::kNv12,  CameraFormat::kYuy2,  CameraFormat::kI420,
                                    CameraFormat::kRgb24, CameraFormat::kRgb32, CameraFormat::kY800};
    for (CameraFormat candidate : formats) {
        if (subtype == SubtypeOf(candidate)) {
            *format = candidate;
            return true;
        }
    }
    return false;
}

// Euclid's algorithm: the pair (a, b) becomes (b, a mod b) until b is 0. For 10000000 and 400000
// the first remainder is already 0, so the answer is 400000.
uint64_t Gcd(uint64_t a, uint64_t b)
{
    while (b) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// A frame interval (100 ns) as the rate Media Foundation stores: 10^7 / interval, reduced.
void RateOf(int64_t interval, UINT32 *numerator, UINT32 *denominator)
{
    // An interval of 400000 gives 25/1, and 333333 has no common divisor with 10000000 and stays
    // 10000000/333333. Zero or a negative interval counts as 1, which keeps the denominator from
    // becoming 0.
    const uint64_t length = interval > 0 ? static_cast<uint64_t>(interval) : 1;
    const uint64_t divisor = Gcd(10000000u, length);
    *numerator = static_cast<UINT32>(10000000u / divisor);
    *denominator = static_cast<UINT32>(length / divisor);
}

// Describes one capability as a complete media type. Each attribute is set only while hr is still
// a success, so the first failure is the one returned, and *out is written only when the whole
// type is done.
HRESULT MakeMediaType(const CameraCapability &entry, const CameraOwn &own, IMFMediaType **out)
{
    // The layout supplies the sample size and the stride below, so a size or format that has no
    // layout ends here before a type object is made.
    DirectShowLayout layout = {};
    if (!CameraFrameLayout(entry.format, entry.width, entry.height, &layout))
        return E_INVALIDARG;
    ComPtr<IMFMediaType> type;
    HRESULT hr = Mf::CreateMediaType(type.GetAddressOf());
    UINT32 num = 0, den = 0;
    const CameraIntervalRange range = CameraIntervals(own);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, SubtypeOf(entry.format));
    if (SUCCEEDED(hr))
        hr = MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, static_cast<UINT32>(entry.width),
                                static_cast<UINT32>(entry.height));
    RateOf(own.frameLength, &num, &den);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, num, den);
    // Interval and rate run opposite ways: the shortest interval gives the highest rate. That is
    // why minInterval fills MF_MT_FRAME_RATE_RANGE_MAX and maxInterval fills the MIN attribute.
    RateOf(range.minInterval, &num, &den);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE_RANGE_MAX, num, den);
    RateOf(range.maxInterval, &num, &den);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE_RANGE_MIN, num, den);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, layout.sizeImage);
    // Top-down rows: a positive stride, RGB included.
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, layout.planeStride[0]);
    // The matrix and the nominal range tell a reader how to turn YUV back into RGB: BT.601 with
    // luma from 16 to 235. They are set for the color YUV formats only; RGB and Y800 types go
    // without.
    const bool yuv = entry.format == CameraFormat::kNv12 || entry.format == CameraFormat::kYuy2 ||
                     entry.format == CameraFormat::kI420;
    if (SUCCEEDED(hr) && yuv)
        hr = type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT601);
    if (SUCCEEDED(hr) && yuv)
        hr = type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
    if (SUCCEEDED(hr))
        *out = type.Detach();
    return hr;
}

// The format, size and frame length a type asks for; false for one the camera cannot send.
bool ReadType(IMFMediaType *type, CameraFormat *format, int32_t *width, int32_t *height, int64_t *length)
{
    // The subtype must be one FormatOfSubtype knows, and the size must be there, be nonzero and
    // fit the int32_t it is cast to. A type that fails may still have written *format, so the
    // caller must not use the outputs after false.
    GUID subtype = GUID_NULL;
    UINT32 w = 0, h = 0, num = 0, den = 0;
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || !FormatOfSubtype(subtype, format) ||
        FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) || w == 0 || h == 0 || w > 0x7FFFFFFF ||
        h > 0x7FFFFFFF)
        return false;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *length = 0;
    // 30/1 gives 333333 and 30000/1001 gives 333666, rounded down. The product is made in 64 bits,
    // since a 32-bit denominator times 10000000 would overflow 32. A missing or zero rate leaves
    // the length 0, which Start holds against the camera's range.
    if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &num, &den)) && num > 0 && den > 0)
        *length = static_cast<int64_t>(static_cast<uint64_t>(den) * 10000000u / num);
    return true;
}

// Whether this object alone holds it: a sample of the own pool is free again once its
// reader has released it (and the buffer it carries).
bool OnlyOwner(IUnknown *object)
{
    // Release returns the count left after it, so 1 means that the one reference the caller relies
    // on is the last. The caller must hold a reference itself, or the Release here could destroy
    // the object.
    object->AddRef();
    return object->Release() == 1;
}

// The prepared frame's planes into a buffer whose first plane's rows are pitch bytes
// apart (Media Foundation's 2D layout: each plane follows the one before at the same
// pitch, I420's chroma planes at half of it).
void CopyPlanes(const uint8_t *from, const DirectShowLayout &layout, CameraFormat format, int32_t width,
                int32_t height, uint8_t *to, LONG pitch)
{
    // Both sides of the copy have their own offset and stride: from follows the prepared frame's
    // layout, to follows the pitch of the target buffer. Only rowBytes of each row are copied, so
    // padding in the target is left as it is.
    struct Plane {
        uint32_t rowBytes;
        int32_t rows;
        uint32_t fromOffset;
        uint32_t fromStride;
        size_t toOffset;
        size_t toStride;
    };
    const size_t p = static_cast<size_t>(pitch);
    const size_t h = static_cast<size_t>(height);
    Plane planes[3] = {};
    int count = 1;
    const uint32_t w = static_cast<uint32_t>(width);
    switch (format) {
    case CameraFormat::kRgb24: planes[0].rowBytes = w * 3; break;
    case CameraFormat::kRgb32: planes[0].rowBytes = w * 4; break;
    case CameraFormat::kYuy2: planes[0].rowBytes = w * 2; break;
    // Full-width rows of paired chroma at half the height. At 640 x 480 with a pitch of 768 the
    // second plane starts at 768 * 480 = 368640 and has 240 rows of 640 bytes.
    case CameraFormat::kNv12:
        planes[0].rowBytes = w;
        planes[1] = {w, height / 2, layout.planeOffset[1], layout.planeStride[1], p * h, p};
        count = 2;
        break;
    // Two chroma planes of half width and half height. At 640 x 480 with a pitch of 768 the second
    // plane starts at 368640 with rows 384 bytes apart, and the third at 368640 + 384 * 240 =
    // 460800.
    case CameraFormat::kI420:
    case CameraFormat::kIyuv:
        planes[0].rowBytes = w;
        planes[1] = {w / 2, height / 2, layout.planeOffset[1], layout.planeStride[1], p * h, p / 2};
        planes[2] = {w / 2, height / 2, layout.planeOffset[2], layout.planeStride[2], p * h + (p / 2) * (h / 2),
                     p / 2};
        count = 3;
        break;
    case CameraFormat::kRgb8:
    case CameraFormat::kY800: planes[0].rowBytes = w; break;
    }
    // The first plane is the same for every format except for its row bytes, which the switch has
    // set.
    planes[0].rows = height;
    planes[0].fromOffset = 0;
    planes[0].fromStride = layout.planeStride[0];
    planes[0].toOffset = 0;
    planes[0].toStride = p;
    for (int i = 0; i < count; ++i)
        for (int32_t y = 0; y < planes[i].rows; ++y)
            memcpy(to + planes[i].toOffset + static_cast<size_t>(y) * planes[i].toStride,
                   from + planes[i].fromOffset + static_cast<size_t>(y) * planes[i].fromStride, planes[i].rowBytes);
}

// Decodes the camera's pictures ahead, in list order, and hands them over one at a
// time. A list of one picture is decoded once. Threads: the feeder thread runs Run;
// the frame worker calls Take; Start and the destructor run on the source's threads
// while the worker does not take.
class CPictureFeed {
public:
    // When the pool cannot be made the feed still exists but gives no pictures: Run returns at
    // once, and Take keeps answering false.
    explicit CPictureFeed(std::vector<std::wstring> files)
        : m_files(std::move(files)), m_pool(new (std::nothrow) CBmpPushBlockPool)
    {
        InitializeCriticalSection(&m_lock);
    }
    ~CPictureFeed()
    {
        // The thread must be gone before the slot and the lock are, as it uses both. A picture
        // that was never taken is still in the slot, and its block goes back to the pool here.
        Stop();
        ReleaseBlock(m_slot.bmBits);
        DeleteCriticalSection(&m_lock);
    }
    CPictureFeed(const CPictureFeed &) = delete;
    CPictureFeed &operator=(const CPictureFeed &) = delete;

    // May be called again while the thread runs, and then does nothing; the worker calls it at
    // each new run. After a failure m_thread is still empty, so the next call tries again.
    bool Start()
    {
        if (m_thread)
            return true;
        // Manual reset, because the abort must stay visible: several waits in Run, in PlayList and
        // in the decoder look at it one after another. m_room below resets itself, as one signal
        // stands for one emptied slot.
        m_abort.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_room.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_abort || !m_room)
            return false;
        m_thread.Reset(CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
        return static_cast<bool>(m_thread);
    }
    void Stop()
    {
        if (!m_thread)
            return;
        // The wait has no time limit, so the feeder must not be made to wait for anything other
        // than events that include m_abort. Dropping the handle afterwards lets a later Start make
        // a fresh thread.
        SetEvent(m_abort.Get());
        WaitForSingleObject(m_thread.Get(), INFINITE);
        m_thread.Reset();
    }
    // A new picture, if one is ready: *picture then owns its block (release with
    // ReleaseBlock). False when nothing new came.
    // Blocks come from a recycled pool, as the DirectShow pin's do: a fresh
    // multi-megabyte block a frame costs the first touch of every page.
    bool Take(BITMAP *picture)
    {
        // The lock covers just the copy and the clearing of the slot. Clearing it moves ownership
        // of the block to the caller, and the signal afterwards tells the feeder that it may put
        // in the next picture.
        EnterCriticalSection(&m_lock);
        const bool ready = m_slot.bmBits != nullptr;
        if (ready) {
            *picture = m_slot;
            m_slot = {};
        }
        LeaveCriticalSection(&m_lock);
        if (ready)
            SetEvent(m_room.Get());
        return ready;
    }
    // Null is allowed, so callers can release a picture they never had, such as the worker's first
    // m_picture.
    void ReleaseBlock(void *block)
    {
        if (block && m_pool)
            m_pool->ReleasePixels(block);
    }

private:
    static DWORD WINAPI ThreadProc(LPVOID self)
    {
        static_cast<CPictureFeed *>(self)->Run();
        return 0;
    }
    void Run()
    {
        // Sets up the decoder's options once and then plays the list until PlayList reports that
        // it is done. The decoder gets its pixel memory from the pool, which is how a block
        // released by the worker comes to be used for a later picture.
        CBmpPushDecodeAhead::Options options;
        options.decode = [](const wchar_t *path, ImageFileBuffer &buffer, const PixelBlockFunctions &blocks,
                            BITMAP *picture) { return DecodeImageFileToBlock(path, buffer, blocks, picture); };
        // The functions keep the pool alive for a decoder that finishes after the feed.
        const std::shared_ptr<CBmpPushBlockPool> pool = m_pool;
        if (!pool)
            return;
        options.blocks = {[pool](size_t bytes) { return pool->AcquirePixels(bytes); },
                          [pool](void *pixels) { pool->ReleasePixels(pixels); }};
        options.gdiplus = true;
        options.threads = 1;
        const size_t count = m_files.size();
        if (count == 0)
            return;
        // A one-picture list decodes once; when that fails, a new decoder tries again a
        // second later (the file may come back), as the pin's feeder does each pass.
        for (;;) {
            // False comes back only for a list of one picture that failed. Longer lists stay
            // inside PlayList and do their own waiting there.
            if (PlayList(options, count))
                return;
            // The abort event serves as the timer too: the pause lasts a second, but Stop ends it
            // at once.
            if (WaitForSingleObject(m_abort.Get(), 1000) == WAIT_OBJECT_0)
                return;
        }
    }
    // One decoder's run over the list: true when it is done (aborted, or the one
    // picture handed over), false when a one-picture list could not be decoded.
    bool PlayList(const CBmpPushDecodeAhead::Options &options, size_t count)
    {
        // A decoder lives for one call, so a retry from Run begins with a new one and nothing left
        // over from the failed attempt.
        CBmpPushDecodeAhead ahead(m_files, options);
        ahead.Start();
        size_t failedInARow = 0;
        for (;;) {
            BITMAP picture = {};
            const CBmpPushDecodeAhead::Outcome outcome = ahead.TakeNext(m_abort.Get(), count > 1, &picture);
            if (outcome == CBmpPushDecodeAhead::Outcome::Aborted)
                return true;
            // In a longer list one bad file is just passed over. With three files, the third
            // failure in a row means that a whole pass gave nothing, and the feeder pauses for a
            // second; a single success sets the count back to 0.
            if (outcome == CBmpPushDecodeAhead::Outcome::NoPicture) {
                if (count == 1)
                    return false;
                // A pass without one picture: try again later rather than spin.
                if (++failedInARow >= count) {
                    failedInARow = 0;
                    if (WaitForSingleObject(m_abort.Get(), 1000) == WAIT_OBJECT_0)
                        return true;
                }
                continue;
            }
            failedInARow = 0;
            // Wait until the worker has taken the previous one.
            for (;;) {
                // The slot holds one picture, so the feeder is at most one finished picture ahead
                // here and then waits. The test runs again after each wake because m_room may
                // still be set from an earlier Take that nobody was waiting for.
                EnterCriticalSection(&m_lock);
                const bool room = m_slot.bmBits == nullptr;
                if (room)
                    m_slot = picture;
                LeaveCriticalSection(&m_lock);
                if (room)
                    break;
                HANDLE waits[2] = {m_abort.Get(), m_room.Get()};
                // The abort event comes first in the array, so it wins when both events are set.
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
                    // This picture never reached the slot and belongs to this thread alone;
                    // without the release its block would be lost to the pool.
                    ReleaseBlock(picture.bmBits);
                    return true;
                }
            }
            if (count == 1)
                return true;  // the one picture stays shown
        }
    }

    // The list does not change after construction, so the feeder reads it without the lock.
    const std::vector<std::wstring> m_files;
    const std::shared_ptr<CBmpPushBlockPool> m_pool;
    // Guards m_slot, the one thing the feeder and the worker both write.
    CRITICAL_SECTION m_lock;
    BITMAP m_slot = {};
    UniqueHandle m_abort;
    UniqueHandle m_room;
    UniqueHandle m_thread;
};

// The four IMFMediaEventGenerator calls of the source and of its stream, over the
// object's event queue (Queue: MF_E_SHUTDOWN once it is shut down).
template <class Interface>
class CEventGeneratorOf : public Interface {
public:
    STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent **event) override
    {
        // The local reference keeps the queue alive for the call, which runs with no lock held. It
        // has to: GetEvent can block until an event comes, and a lock held that long would stop
        // the thread that is to queue it.
        ComPtr<IMFMediaEventQueue> queue;
        HRESULT hr = Queue(&queue);
        return SUCCEEDED(hr) ? queue->GetEvent(flags, event) : hr;
    }
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback *callback, IUnknown *state) override
    {
        ComPtr<IMFMediaEventQueue> queue;
        HRESULT hr = Queue(&queue);
        return SUCCEEDED(hr) ? queue->BeginGetEvent(callback, state) : hr;
    }
    STDMETHODIMP EndGetEvent(IMFAsyncResult *result, IMFMediaEvent **event) override
    {
        ComPtr<IMFMediaEventQueue> queue;
        HRESULT hr = Queue(&queue);
        return SUCCEEDED(hr) ? queue->EndGetEvent(result, event) : hr;
    }
    // Callers inside the document's classes use this as well: Start and Stop queue the stream's
    // events through it.
    STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT *value) override
    {
        ComPtr<IMFMediaEventQueue> queue;
        HRESULT hr = Queue(&queue);
        return SUCCEEDED(hr) ? queue->QueueEventParamVar(type, extended, status, value) : hr;
    }

protected:
    virtual ~CEventGeneratorOf() = default;
    // Must give a reference of its own and take the lock itself; the four calls above hold no lock
    // when they ask.
    virtual HRESULT Queue(ComPtr<IMFMediaEventQueue> *queue) = 0;
};

// IKsControl of the source and of its stream: no property, method or event set is
// known here, and "not found" is the answer the Frame Server expects for such a set.
class CUnknownKsSets : public IQvxKsControl {
public:
    STDMETHODIMP KsProperty(QvxKsIdentifier *, ULONG, void *, ULONG, ULONG *) override
    {
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    }
    STDMETHODIMP KsMethod(QvxKsIdentifier *, ULONG, void *, ULONG, ULONG *) override
    {
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    }
    STDMETHODIMP KsEvent(QvxKsIdentifier *, ULONG, void *, ULONG, ULONG *) override
    {
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    }

protected:
    virtual ~CUnknownKsSets() = default;
};

class CCameraMediaSource;

// The source's one stream. It owns its event queue and descriptor but no streaming state: requests
// and state changes go on to the source, whose lock it shares. Source and stream hold each other
// (m_stream and m_sourceRef) so that neither disappears under a client, and the source's Shutdown
// breaks that circle.
class CCameraMediaStream final : public CBaseObject, public CEventGeneratorOf<IQvxMFMediaStream2>, public CUnknownKsSets {
public:
    // Takes the source as a plain pointer without a reference; Initialize adds the counted one
    // through HoldSourceLocked. The lock belongs to the source and is only borrowed.
    CCameraMediaStream(CCameraMediaSource *source, IMFStreamDescriptor *descriptor, IMFMediaEventQueue *queue,
                       CRITICAL_SECTION *lock)
        : CBaseObject(L"Camera media stream"), m_source(source), m_descriptor(descriptor), m_queue(queue), m_lock(lock)
    {
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // The object has several bases that each lead to IUnknown. COM identity asks for the same
        // IUnknown pointer every time, so it is answered through one fixed base.
        if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaStream ||
            riid == __uuidof(IQvxMFMediaStream2))
            *ppv = static_cast<IQvxMFMediaStream2 *>(this);
        else if (riid == __uuidof(IQvxKsControl))
            *ppv = static_cast<IQvxKsControl *>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // The count starts at 1 for whoever made the object, so the maker uses Attach; assigning the
    // raw pointer to a ComPtr would count it twice.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local because m_refs is gone once the object has deleted
        // itself.
        const LONG count = --m_refs;
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

    // IMFMediaStream
    STDMETHODIMP GetMediaSource(IMFMediaSource **source) override;
    STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor **descriptor) override
    {
        if (!descriptor)
            return E_POINTER;
        EnterCriticalSection(m_lock);
        // An empty m_queue is the stream's sign of shutdown; there is no flag of its own.
        const bool shut = !m_queue;
        if (!shut)
            m_descriptor.CopyTo(descriptor);
        LeaveCriticalSection(m_lock);
        return shut ? MF_E_SHUTDOWN : S_OK;
    }
    STDMETHODIMP RequestSample(IUnknown *token) override;

    // IMFMediaStream2
    STDMETHODIMP SetStreamState(MF_STREAM_STATE value) override;
    STDMETHODIMP GetStreamState(MF_STREAM_STATE *value) override;

    // Under the source's lock: the source's shutdown drops the queue and the source.
    // (mingw-w64's ComPtr move assignment copies, so hand-overs here swap.)
    void ShutdownLocked(ComPtr<IMFMediaEventQueue> *queue, ComPtr<IMFMediaSource> *source)
    {
        // Both references move into the caller's variables and are released after the lock is
        // left. Releasing the source here could run its destructor, which deletes the very lock
        // that is held.
        queue->Swap(m_queue);
        source->Swap(m_sourceRef);
    }
    // Takes no lock itself. Initialize may call it without one because no client and no worker
    // knows the stream yet.
    void HoldSourceLocked(IMFMediaSource *source) { m_sourceRef = source; }
    // A sample for the reader (MEMediaSample); after Shutdown it goes nowhere.
    void QueueSample(IMFSample *sample)
    {
        // The queue is copied out under the lock and used outside it. When Shutdown comes first,
        // Queue fails and the sample is simply released by its owner.
        ComPtr<IMFMediaEventQueue> queue;
        if (SUCCEEDED(Queue(&queue)))
            queue->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample);
    }

private:
    ~CCameraMediaStream() override = default;
    HRESULT Queue(ComPtr<IMFMediaEventQueue> *queue) override
    {
        EnterCriticalSection(m_lock);
        *queue = m_queue;
        LeaveCriticalSection(m_lock);
        return *queue ? S_OK : MF_E_SHUTDOWN;
    }

    std::atomic<LONG> m_refs{1};
    CCameraMediaSource *m_source;          // valid while m_sourceRef holds it
    ComPtr<IMFMediaSource> m_sourceRef;    // until the source's Shutdown
    ComPtr<IMFStreamDescriptor> m_descriptor;
    ComPtr<IMFMediaEventQueue> m_queue;    // null after Shutdown
    CRITICAL_SECTION *m_lock;              // the source's, which outlives every call that reaches it
};

// Serves the camera as a live source. Client calls only check and change state under the lock and
// set m_wake; the one worker thread in Work makes the frames and answers the queued requests.
// m_runId ties the two together: Start and Stop raise it, and the worker drops a frame it made for
// an older value. References taken out of the members are kept in locals declared before the lock,
// so that they are released after it.
class CCameraMediaSource final : public CBaseObject,
                                 public CEventGeneratorOf<IMFMediaSourceEx>,
                                 public IMFGetService,
                                 public CUnknownKsSets,
                                 public IQvxMFSampleAllocatorControl {
public:
    // Does only what cannot fail. The events, descriptors, stream and worker come from Initialize,
    // which must succeed before the source is handed to a client.
    explicit CCameraMediaSource(const CameraSettings &settings)
        : CBaseObject(L"Camera media source"), m_settings(settings)
    {
        InitializeCriticalSection(&m_lockStorage);
    }

    HRESULT Initialize();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaSource ||
            riid == IID_IMFMediaSourceEx)
            *ppv = static_cast<IMFMediaSourceEx *>(this);
        else if (riid == IID_IMFGetService)
            *ppv = static_cast<IMFGetService *>(this);
        else if (riid == __uuidof(IQvxKsControl))
            *ppv = static_cast<IQvxKsControl *>(this);
        else if (riid == __uuidof(IQvxMFSampleAllocatorControl))
            *ppv = static_cast<IQvxMFSampleAllocatorControl *>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG count = --m_refs;
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

    // IMFMediaSource
    STDMETHODIMP GetCharacteristics(DWORD *characteristics) override
    {
        if (!characteristics)
            return E_POINTER;
        if (IsShutdown())
            return MF_E_SHUTDOWN;
        *characteristics = MFMEDIASOURCE_IS_LIVE;
        return S_OK;
    }
    STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor **descriptor) override
    {
        if (!descriptor)
            return E_POINTER;
        *descriptor = nullptr;
        Lock lock(this);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        // The caller gets a descriptor of its own, so selecting or deselecting the stream on it
        // does not change the stored one that later callers are given.
        return m_presentation->Clone(descriptor);
    }
    STDMETHODIMP Start(IMFPresentationDescriptor *descriptor, const GUID *timeFormat,
                       const PROPVARIANT *startPosition) override;
    STDMETHODIMP Stop() override;
    // Checks for shutdown first, since a source that is shut down answers MF_E_SHUTDOWN whatever
    // is asked.
    STDMETHODIMP Pause() override
    {
        // A live camera cannot hold its frames.
        return IsShutdown() ? MF_E_SHUTDOWN : MF_E_INVALID_STATE_TRANSITION;
    }
    STDMETHODIMP Shutdown() override;

    // IMFMediaSourceEx
    STDMETHODIMP GetSourceAttributes(IMFAttributes **attributes) override
    {
        if (!attributes)
            return E_POINTER;
        Lock lock(this);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        return m_sourceAttributes.CopyTo(attributes);
    }
    STDMETHODIMP GetStreamAttributes(DWORD stream, IMFAttributes **attributes) override
    {
        if (!attributes)
            return E_POINTER;
        Lock lock(this);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        if (stream != kStreamId)
            return MF_E_INVALIDSTREAMNUMBER;
        return m_streamAttributes.CopyTo(attributes);
    }
    STDMETHODIMP SetD3DManager(IUnknown *) override
    {
        // Frames are made in system memory; a device manager changes nothing.
        return IsShutdown() ? MF_E_SHUTDOWN : S_OK;
    }

    // IMFGetService
    STDMETHODIMP GetService(REFGUID, REFIID, void **ppv) override
    {
        if (ppv)
            *ppv = nullptr;
        return MF_E_UNSUPPORTED_SERVICE;
    }

    // IMFSampleAllocatorControl
    STDMETHODIMP SetDefaultAllocator(DWORD stream, IUnknown *allocator) override
    {
        if (stream != kStreamId)
            return MF_E_INVALIDSTREAMNUMBER;
        // Null is accepted and takes the earlier allocator away, which brings the source back to
        // its own pool at the next run. An object without the video allocator interface is refused
        // before anything changes.
        ComPtr<IMFVideoSampleAllocator> video;
        if (allocator && FAILED(allocator->QueryInterface(IID_PPV_ARGS(&video))))
            return E_INVALIDARG;
        ComPtr<IMFVideoSampleAllocator> old;
        Lock lock(this);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        if (m_running)
            return MF_E_INVALIDREQUEST;  // taken at the next Start
        // After the two swaps the previous allocator sits in old. It was declared before the lock
        // and so is destroyed after it, which keeps a foreign Release out of the locked part.
        old.Swap(m_provided);
        m_provided.Swap(video);
        return S_OK;
    }
    STDMETHODIMP GetAllocatorUsage(DWORD stream, DWORD *inputStream, QvxMFSampleAllocatorUsage *usage) override
    {
        if (!inputStream || !usage)
            return E_POINTER;
        if (stream != kStreamId)
            return MF_E_INVALIDSTREAMNUMBER;
        *inputStream = stream;
        *usage = QvxMFSampleAllocatorUsage_UsesProvidedAllocator;
        return S_OK;
    }

    // From the stream, under no lock.
    HRESULT Request(IUnknown *token)
    {
        // Only queues: the worker takes the request later, when a frame is due. The token may be
        // null and still counts as a request, which is why the deque's length and not the token
        // tells whether one is waiting.
        Lock lock(this);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        if (!m_running)
            return MF_E_MEDIA_SOURCE_WRONGSTATE;
        // The limit bounds the memory a client can take by asking without reading; the 65th
        // waiting request is refused.
        if (m_requests.size() >= kMaxRequests)
            return MF_E_NOTACCEPTING;
        try {
            m_requests.emplace_back(token);
        } catch (const std::bad_alloc &) {
            // The exception must not leave a COM method, so it becomes an error code and the queue
            // stays as it was.
            return E_OUTOFMEMORY;
        }
        SetEvent(m_wake.Get());
        return S_OK;
    }
    HRESULT StreamState(MF_STREAM_STATE *value)
    {
        if (!value)
            return E_POINTER;
        Lock lock(this);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        *value = m_running ? MF_STREAM_STATE_RUNNING : MF_STREAM_STATE_STOPPED;
        return S_OK;
    }
    HRESULT SetState(MF_STREAM_STATE value)
    {
        if (value == MF_STREAM_STATE_PAUSED)
            return MF_E_INVALID_STATE_TRANSITION;
        // Goes to the source's own Stop before the lock below is taken, because Stop locks for
        // itself and then queues events with the lock free.
        if (value == MF_STREAM_STATE_STOPPED)
            return Stop();
        if (value != MF_STREAM_STATE_RUNNING)
            return E_INVALIDARG;
        Lock lock(this);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        return m_running ? S_OK : MF_E_INVALIDREQUEST;  // running needs a Start with a type
    }
    CRITICAL_SECTION *LockObject() { return &m_lockStorage; }

private:
    // Holds the section for a scope. Work leaves and enters the same section by hand inside such a
    // scope while it prepares a run; the two calls there must stay paired, or this destructor
    // leaves a section the thread does not own.
    class Lock {
    public:
        explicit Lock(CCameraMediaSource *source) : m_section(&source->m_lockStorage) { EnterCriticalSection(m_section); }
        ~Lock() { LeaveCriticalSection(m_section); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        CRITICAL_SECTION *m_section;
    };

    ~CCameraMediaSource() override
    {
        // The threads hold plain pointers to this object and to the feed, so they must end before
        // any member goes. The worker's picture is released after that, while the pool behind
        // m_pictures still exists.
        StopThreads();
        if (m_pictures)
            m_pictures->ReleaseBlock(m_picture.bmBits);
        DeleteCriticalSection(&m_lockStorage);
    }
    bool IsShutdown()
    {
        Lock lock(this);
        return m_shutdown;
    }
    HRESULT Queue(ComPtr<IMFMediaEventQueue> *queue) override
    {
        Lock lock(this);
        *queue = m_queue;
        return *queue ? S_OK : MF_E_SHUTDOWN;
    }
    void StopThreads()
    {
        // Must be called without the lock: the worker takes it at the top of its loop to see
        // m_quit, and would never end while the caller waits holding it. The worker goes first
        // because it calls into the feeder. Dropping the handle makes a second call, from the
        // destructor after Shutdown, pass through.
        if (m_worker) {
            m_quit = true;
            SetEvent(m_wake.Get());
            WaitForSingleObject(m_worker.Get(), INFINITE);
            m_worker.Reset();
        }
        if (m_pictures)
            m_pictures->Stop();
    }
    static DWORD WINAPI WorkerProc(LPVOID self)
    {
        static_cast<CCameraMediaSource *>(self)->Work();
        return 0;
    }
    void Work();
    // The worker's sample for this frame, or null when no buffer is free now.
    ComPtr<IMFSample> NextSample(IMFVideoSampleAllocator *provided);
    int64_t StreamTimeNow() const
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return CounterToStreamTime(now.QuadPart, m_counterStart, m_counterFrequency);
    }

    std::atomic<LONG> m_refs{1};
    CRITICAL_SECTION m_lockStorage;
    // Constant after construction, so the client threads and the worker read it without the lock.
    const CameraSettings m_settings;
    // Under the lock.
    bool m_shutdown = false;
    // True between a Start that selected the stream and the next Stop or Shutdown. Requests are
    // taken only while it is set.
    bool m_running = false;
    bool m_started = false;  // the stream was announced (MENewStream) once
    ComPtr<IMFMediaEventQueue> m_queue;
    ComPtr<IMFPresentationDescriptor> m_presentation;
    ComPtr<IMFAttributes> m_sourceAttributes;
    ComPtr<IMFAttributes> m_streamAttributes;
    // Kept after Shutdown, unlike the queue: the worker may still call QueueSample on it until
    // StopThreads has ended the worker.
    ComPtr<CCameraMediaStream> m_stream;
    ComPtr<IMFVideoSampleAllocator> m_provided;  // handed over, for the next Start
    std::deque<ComPtr<IUnknown>> m_requests;
    uint64_t m_runId = 0;  // counts Starts and Stops, so the worker sees a new run
    // The run's output, set by Start while the worker is idle for it (m_runId changed).
    CameraFormat m_format = CameraFormat::kNv12;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int64_t m_frameLength = 0;
    ComPtr<IMFMediaType> m_type;
    // The performance counter's value that counts as stream time 0. Sample times are measured from
    // it.
    LONGLONG m_counterStart = 0;

    UniqueHandle m_wake;  // auto reset: a request, a state change or Shutdown
    UniqueHandle m_worker;
    // Atomic because StopThreads sets it without the lock.
    std::atomic<bool> m_quit{false};
    LONGLONG m_counterFrequency = 1;

    // The worker's own.
    CCameraFrames m_frames;
    std::unique_ptr<CPictureFeed> m_pictures;
    // The worker owns this block and gives it back to the pool when the next picture arrives, or
    // in the destructor.
    BITMAP m_picture = {};  // the picture shown (its block); none yet while bmBits is null
    std::vector<ComPtr<IMFSample>> m_pool;  // the own recycled samples
    // The buffer size of an own sample, equal to the prepared frame's size in the current run.
    uint32_t m_poolBytes = 0;
};

STDMETHODIMP CCameraMediaStream::GetMediaSource(IMFMediaSource **source)
{
    if (!source)
        return E_POINTER;
    *source = nullptr;
    // The reference, not the plain pointer, decides: it is emptied by the source's Shutdown, and
    // from then on the stream no longer gives the source away.
    EnterCriticalSection(m_lock);
    const bool shut = !m_sourceRef;
    if (!shut)
        m_sourceRef.CopyTo(source);
    LeaveCriticalSection(m_lock);
    return shut ? MF_E_SHUTDOWN : S_OK;
}

STDMETHODIMP CCameraMediaStream::RequestSample(IUnknown *token)
{
    return m_source->Request(token);
}

STDMETHODIMP CCameraMediaStream::SetStreamState(MF_STREAM_STATE value)
{
    return m_source->SetState(value);
}

STDMETHODIMP CCameraMediaStream::GetStreamState(MF_STREAM_STATE *value)
{
    return m_source->StreamState(value);
}

// Builds the source step by step: the media types, the descriptors, the attributes, the queues,
// the stream, the feeds and at last the worker. It may stop at any step; the caller then calls
// Shutdown, which copes with members that are still empty.
HRESULT CCameraMediaSource::Initialize()
{
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        m_counterFrequency = frequency.QuadPart;
    // Auto reset: one signal wakes the worker once, and a signal set while it is busy is kept
    // until its next wait.
    m_wake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_wake)
        return HRESULT_FROM_WIN32(GetLastError());
    const CameraOwn own = m_settings.Own();
    CameraCapability list[kMaxCameraCapabilities];
    const size_t count = CameraCapabilities(own, list, kMaxCameraCapabilities);
    std::vector<ComPtr<IMFMediaType>> types;
    // Plain pointers for the call that wants an array; the references that keep the types alive
    // are in the vector above, so both must last until the descriptor is made.
    std::vector<IMFMediaType *> raw;
    try {
        for (size_t i = 0; i < count; ++i) {
            if (!ListedForMediaFoundation(list[i].format))
                continue;
            ComPtr<IMFMediaType> type;
            const HRESULT hr = MakeMediaType(list[i], own, type.GetAddressOf());
            if (FAILED(hr))
                return hr;
            types.push_back(type);
            raw.push_back(type.Get());
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    // Without a single usable type there is nothing a client could choose, so the camera is
    // refused instead of made empty.
    if (raw.empty())
        return E_INVALIDARG;
    ComPtr<IMFStreamDescriptor> descriptor;
    ComPtr<IMFMediaTypeHandler> handler;
    ComPtr<IMFMediaEventQueue> streamQueue;
    HRESULT hr = Mf::CreateStreamDescriptor(kStreamId, static_cast<DWORD>(raw.size()), raw.data(),
                                          descriptor.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = descriptor->GetMediaTypeHandler(handler.GetAddressOf());
    // The first listed type becomes the current one, which is what a client gets when it starts
    // the source without choosing.
    if (SUCCEEDED(hr))
        hr = handler->SetCurrentMediaType(raw[0]);
    // The stream's attributes, on its descriptor and as GetStreamAttributes gives them.
    if (SUCCEEDED(hr))
        hr = Mf::CreateAttributes(m_streamAttributes.GetAddressOf(), 4);
    // The descriptor may be null here after an earlier failure. The loop still runs, but hr keeps
    // it from touching either target.
    IMFAttributes *targets[2] = {m_streamAttributes.Get(), descriptor.Get()};
    for (IMFAttributes *target : targets) {
        if (SUCCEEDED(hr))
            hr = target->SetGUID(kQvxDeviceStreamCategory, kQvxPinNameVideoCapture);
        if (SUCCEEDED(hr))
            hr = target->SetUINT32(kQvxDeviceStreamId, kStreamId);
        if (SUCCEEDED(hr))
            hr = target->SetUINT32(kQvxDeviceStreamFrameServerShared, 1);
        if (SUCCEEDED(hr))
            hr = target->SetUINT32(kQvxDeviceStreamFrameSourceTypes, kQvxFrameSourceTypeColor);
    }
    if (SUCCEEDED(hr))
        hr = Mf::CreatePresentationDescriptor(1, descriptor.GetAddressOf(), m_presentation.GetAddressOf());
    // Selected from the beginning, so a client that passes the descriptor back unchanged gets
    // samples.
    if (SUCCEEDED(hr))
        hr = m_presentation->SelectStream(0);
    if (SUCCEEDED(hr))
        hr = Mf::CreateAttributes(m_sourceAttributes.GetAddressOf(), 2);
    if (SUCCEEDED(hr))
        hr = m_sourceAttributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (SUCCEEDED(hr) && !m_settings.name.empty())
        hr = m_sourceAttributes->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, m_settings.name.c_str());
    if (SUCCEEDED(hr))
        hr = Mf::CreateEventQueue(m_queue.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = Mf::CreateEventQueue(streamQueue.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // Attach takes over the count of 1 the stream is born with. The stream keeps a pointer to
    // m_lockStorage, so that section must already be initialized.
    m_stream.Attach(new (std::nothrow) CCameraMediaStream(this, descriptor.Get(), streamQueue.Get(), &m_lockStorage));
    if (!m_stream)
        return E_OUTOFMEMORY;
    // From here on the two objects hold each other, and releasing the last outside reference no
    // longer destroys them. Shutdown has to run, on a failed Initialize too.
    m_stream->HoldSourceLocked(this);
    m_frames.SetChannel(OpenCameraChannel(m_settings));
    m_frames.SetPictureFiles(m_settings.files);
    m_pictures.reset(new (std::nothrow) CPictureFeed(m_settings.files));
    if (!m_pictures)
        return E_OUTOFMEMORY;
    // Last, because the worker begins at once and uses the wake event, the stream, the frames and
    // the feed without checking that they exist.
    m_worker.Reset(CreateThread(nullptr, 0, WorkerProc, this, 0, nullptr));
    if (!m_worker)
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

// Checks the request and reads the type with the lock free, then switches to the new run under it
// and queues the events afterwards. The frames' buffers are not touched here: the worker sees the
// raised m_runId and prepares them on its own thread.
STDMETHODIMP CCameraMediaSource::Start(IMFPresentationDescriptor *descriptor, const GUID *timeFormat,
                                       const PROPVARIANT *startPosition)
{
    if (!descriptor)
        return E_INVALIDARG;
    if (timeFormat && *timeFormat != GUID_NULL)
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    // A VT_I8 position is accepted, but its value is not used: a live source cannot seek, and the
    // events report time 0.
    if (startPosition && startPosition->vt != VT_EMPTY && startPosition->vt != VT_I8)
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    if (IsShutdown())
        return MF_E_SHUTDOWN;
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> stream;
    ComPtr<IMFMediaTypeHandler> handler;
    ComPtr<IMFMediaType> type;
    HRESULT hr = descriptor->GetStreamDescriptorByIndex(0, &selected, stream.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = stream->GetMediaTypeHandler(handler.GetAddressOf());
    if (SUCCEEDED(hr))
        hr = handler->GetCurrentMediaType(type.GetAddressOf());
    if (FAILED(hr))
        return hr;
    CameraFormat format = CameraFormat::kNv12;
    int32_t width = 0, height = 0;
    int64_t length = 0;
    // The type comes from the client's descriptor and may have been changed, so it is read and
    // matched anew instead of being taken for one from the list.
    if (!ReadType(type.Get(), &format, &width, &height, &length))
        return MF_E_INVALIDMEDIATYPE;
    const CameraOwn own = m_settings.Own();
    const CameraIntervalRange range = CameraIntervals(own);
    // The length is passed as 0 and judged on its own below, so an odd rate does not refuse a type
    // whose format and size the camera has.
    if (MatchCameraCapability(own, format, width, height, 0) < 0)
        return MF_E_INVALIDMEDIATYPE;
    if (length < range.minInterval || length > range.maxInterval)
        length = own.frameLength;  // a rate outside the range: the camera's own

    ComPtr<IMFMediaEventQueue> queue;
    bool announced = false;
    {
        Lock lock(this);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        if (!selected) {
            // Nothing to stream: the source starts, the stream does not.
            m_running = false;
        } else {
            m_format = format;
            m_width = width;
            m_height = height;
            m_frameLength = length;
            m_type = type;
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            // A Start during a run, as for a change of type, keeps the old zero point, so sample
            // times go on rising. After a Stop the time begins at 0 again.
            if (!m_running)
                m_counterStart = now.QuadPart;
            m_running = true;
            // Raised even when the source was running already; that is what makes the worker drop
            // its old buffers and take up the new type.
            ++m_runId;
        }
        announced = m_started;
        m_started = true;
        // Copied while the lock is held, since Shutdown may empty the member right after. The
        // events then go out without the lock.
        queue = m_queue;
        SetEvent(m_wake.Get());
    }
    PROPVARIANT time;
    PropVariantInit(&time);
    time.vt = VT_I8;
    time.hVal.QuadPart = 0;
    if (selected) {
        ComPtr<IUnknown> streamUnknown;
        m_stream.As(&streamUnknown);
        // The stream is announced as new once in the source's life and as updated afterwards. This
        // goes out before MESourceStarted, so that a client knows the stream before it hears of
        // the start.
        hr = queue->QueueEventParamUnk(announced ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK, streamUnknown.Get());
        if (FAILED(hr))
            return hr;
    }
    hr = queue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &time);
    if (SUCCEEDED(hr) && selected)
        hr = m_stream->QueueEvent(MEStreamStarted, GUID_NULL, S_OK, &time);
    return hr == MF_E_SHUTDOWN ? MF_E_SHUTDOWN : hr;
}

STDMETHODIMP CCameraMediaSource::Stop()
{
    ComPtr<IMFMediaEventQueue> queue;
    // Takes the waiting requests out of the member. Their tokens are foreign objects, and the
    // deque stands outside the locked block so that they are released with the lock free.
    std::deque<ComPtr<IUnknown>> dropped;
    bool wasRunning = false;
    {
        Lock lock(this);
        if (m_shutdown)
            return MF_E_SHUTDOWN;
        wasRunning = m_running;
        m_running = false;
        // A frame the worker is just making no longer matches this number and is thrown away
        // before it takes a request.
        ++m_runId;
        dropped.swap(m_requests);
        queue = m_queue;
        SetEvent(m_wake.Get());
    }
    HRESULT hr = queue->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
    // The stream reports a stop only if it was running; the source reports one for each call. The
    // worker and the feeder stay alive for the next Start.
    if (SUCCEEDED(hr) && wasRunning)
        hr = m_stream->QueueEvent(MEStreamStopped, GUID_NULL, S_OK, nullptr);
    return hr;
}

STDMETHODIMP CCameraMediaSource::Shutdown()
{
    ComPtr<IMFMediaEventQueue> queue, streamQueue;
    ComPtr<IMFMediaSource> selfRef;
    ComPtr<CCameraMediaStream> stream;
    std::deque<ComPtr<IUnknown>> dropped;
    ComPtr<IMFVideoSampleAllocator> provided;
    {
        Lock lock(this);
        if (m_shutdown)
            return S_OK;  // a second Shutdown changes nothing
        // Set before the threads are stopped, so that client calls are turned away from now on and
        // the worker leaves its loop when it next takes the lock.
        m_shutdown = true;
        m_running = false;
        ++m_runId;
        queue.Swap(m_queue);
        dropped.swap(m_requests);
        provided.Swap(m_provided);
        // A local reference, so the member stays set for a worker that is still in the middle of
        // sending.
        stream = m_stream;
        if (stream)
            stream->ShutdownLocked(&streamQueue, &selfRef);
    }
    // The worker and the feeder end before anything they use goes.
    StopThreads();
    // Done after the threads have ended, with no lock held. Shutting the queues down also releases
    // clients that are waiting for an event.
    if (queue)
        queue->Shutdown();
    if (streamQueue)
        streamQueue->Shutdown();
    if (provided)
        provided->UninitializeSampleAllocator();
    // The worker alone uses the pool while it runs, so it can be cleared without the lock once the
    // worker has ended. Samples a client still holds live on until it releases them.
    m_pool.clear();
    return S_OK;
}

// Gives the worker a sample to fill: from the client's allocator when there is one, otherwise a
// free or a new one from the own pool. Null means not now, and the request then stays queued.
ComPtr<IMFSample> CCameraMediaSource::NextSample(IMFVideoSampleAllocator *provided)
{
    ComPtr<IMFSample> sample;
    if (provided) {
        // An empty pool means the consumer holds every sample: the frame is skipped.
        if (FAILED(provided->AllocateSample(sample.GetAddressOf())))
            sample.Reset();
        return sample;
    }
    for (ComPtr<IMFSample> &candidate : m_pool) {
        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(candidate->GetBufferByIndex(0, buffer.GetAddressOf())))
            continue;
        // The pointer is kept without a reference on purpose: after the Reset the sample's own
        // reference is the last one if no reader holds the buffer. It stays valid because the
        // sample still holds the buffer.
        IMFMediaBuffer *raw = buffer.Get();
        buffer.Reset();
        // Both are tested because a reader may release the sample and keep its buffer; writing
        // into that buffer would change a picture still being read.
        if (OnlyOwner(candidate.Get()) && OnlyOwner(raw)) {
            candidate->DeleteAllItems();  // the last reader's token and flags go
            return candidate;
        }
    }
    // Six samples in use at once mean a slow reader. The empty sample returned here makes the
    // worker wait instead of taking more memory.
    if (m_pool.size() >= kOwnPoolSamples)
        return sample;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(Mf::CreateSample(sample.GetAddressOf())) ||
        FAILED(Mf::CreateMemoryBuffer(m_poolBytes, buffer.GetAddressOf())) || FAILED(sample->AddBuffer(buffer.Get())))
        return nullptr;
    try {
        // The pool keeps one reference and the caller gets another. If the pool cannot grow, the
        // sample is dropped, since outside the pool it would never be recycled.
        m_pool.push_back(sample);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return sample;
}

// The worker's loop. Each turn takes up a new run if there is one, decides for a waiting request
// whether a frame is due, sends it or works out how long to wait, and then sleeps until that time
// or a wake. After a sent frame it starts over without sleeping, so further requests are looked at
// immediately.
void CCameraMediaSource::Work()
{
    // These locals are the worker's copy of the run, so it can work with the lock free while Start
    // or Stop changes the members. Being 0, this differs from the number the first Start sets.
    uint64_t runId = 0;
    int64_t next = 0;       // the next frame's index on the grid
    LivePace pace;          // the timing of the samples sent
    bool liveOwed = false;  // a new live frame was taken and not yet sent
    bool announced = false; // a sample of this run was sent (the first carries a discontinuity)
    CameraFormat format = CameraFormat::kNv12;
    int32_t width = 0, height = 0;
    int64_t length = 1;
    ComPtr<IMFVideoSampleAllocator> provided;
    LONGLONG counterStart = 0;
    bool havePicture = false;
    int64_t pictureSlot = -1;  // the slot of m_picture, with a picture length
    for (;;) {
        uint32_t waitMs = kIdleWaitMs;
        bool waitLive = false;  // wait for the channel's next frame too
        ComPtr<IUnknown> token;
        bool haveRequest = false;
        int64_t start = 0;
        {
            Lock lock(this);
            if (m_quit || m_shutdown)
                return;
            // A changed number alone is not enough: Stop changes it too, and then there is nothing
            // to prepare until the next Start.
            if (m_runId != runId && m_running) {
                // A new run: its type, grid and buffers, prepared before its first frame.
                runId = m_runId;
                format = m_format;
                width = m_width;
                height = m_height;
                length = m_frameLength > 0 ? m_frameLength : 1;
                counterStart = m_counterStart;
                // The grid and the pacing start from nothing, and a frame still owed from the
                // earlier run is forgotten. The decoded picture is kept, so a restart can show it
                // at once.
                next = 0;
                pictureSlot = -1;
                pace = LivePace();
                liveOwed = false;
                announced = false;
                provided = m_provided;
                // A reference of its own, because m_type may be replaced by another Start while
                // the lock is free below.
                ComPtr<IMFMediaType> type = m_type;
                {
                    // Allocation and drawing happen with the lock free.
                    LeaveCriticalSection(&m_lockStorage);
                    m_frames.Allocate(format, width, height, m_settings.gray, m_settings.fit,
                                      CCameraFrames::RowOrder::kTopDown);
                    // Zero when the frames could not be allocated. The old samples are cleared
                    // because their buffers have the size of the run before.
                    m_poolBytes = m_frames.Size();
                    m_pool.clear();
                    if (provided) {
                        ComPtr<IMFVideoSampleAllocatorEx> ex;
                        // An allocator the caller set up already keeps its own pool.
                        if (SUCCEEDED(provided.As(&ex)))
                            ex->InitializeSampleAllocatorEx(kProvidedPoolSamples, kProvidedPoolSamples, nullptr,
                                                            type.Get());
                        else
                            provided->InitializeSampleAllocator(kProvidedPoolSamples, type.Get());
                    }
                    m_pictures->Start();
                    EnterCriticalSection(&m_lockStorage);
                }
                // State may have changed while the lock was free, so the loop begins again and
                // compares the numbers anew before it sends anything.
                continue;
            }
            // No request, no frame: without one the worker neither reads the channel nor takes a
            // picture, and sleeps until it is woken or the idle wait ends.
            haveRequest = m_running && m_runId == runId && !m_requests.empty();
        }
        if (haveRequest) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            const int64_t streamNow = CounterToStreamTime(now.QuadPart, counterStart, m_counterFrequency);
            // A new picture, when the feeder has one; with a picture length only when
            // the grid's next frame starts in another slot than the picture shown.
            const int64_t slot = PictureSlot(LiveFrameIndex(next, streamNow, length) * length, m_settings.pictureLength);
            BITMAP picture = {};
            // Without a picture length the slot is negative, and each decoded picture is taken as
            // soon as it is ready. Take is tested last, so that a picture is not removed from the
            // feeder while the current one still has time to stand.
            if ((slot < 0 || !havePicture || slot != pictureSlot) && m_pictures->Take(&picture)) {
                // The old block can go now: Show has already scaled it into the prepared frame,
                // and PictureChanged below makes the next Show read the new one.
                m_pictures->ReleaseBlock(m_picture.bmBits);
                m_picture = picture;
                havePicture = true;
                pictureSlot = slot;
                m_frames.PictureChanged();
            }
            // Live frames leave as they come, within the rate (media/live_pacing.h);
            // pictures and the placeholder keep the steady grid.
            bool decided = false, send = false, live = false;
            if (m_frames.HasChannel()) {
                const int64_t earliest = LiveNewFrameEarliest(pace, length);
                // Too early even for a new live frame, so the channel is not read at all in this
                // turn.
                if (streamNow < earliest) {
                    waitMs = LiveWaitMilliseconds(earliest, streamNow, kIdleWaitMs);
                    decided = true;
                } else if (m_frames.TakeLive(length)) {
                    // Stays true over several turns. When a new frame was read but no sample was
                    // free, the next TakeLive reports it as not new, and without this memory it
                    // would count as a mere repeat.
                    liveOwed = liveOwed || m_frames.LiveIsNew();
                    const int64_t due = LiveRepeatDue(pace, length);
                    decided = true;
                    // A new frame goes out at once with the present time as its start; the last
                    // one is sent again only when its repeat is due.
                    if (liveOwed || streamNow >= due) {
                        send = live = true;
                        start = streamNow;
                    } else {
                        waitMs = LiveWaitMilliseconds(due, streamNow, kIdleWaitMs);
                        waitLive = true;
                    }
                } else {
                    // No producer sends now, so nothing is owed, and decided stays false: the grid
                    // below takes over with the picture or the placeholder.
                    liveOwed = false;
                }
            }
            if (!decided) {
                const int64_t after = LiveGridIndexAfter(pace, length);
                // Live frames carry times off the grid. Moving on to the index that follows them
                // keeps the sample times rising when the camera falls back to its pictures.
                if (next < after)
                    next = after;
                // The start is the index times the length: index 30 at a length of 333333 starts
                // at 9999990, just under a second. Grid times therefore do not gather the delays
                // of single turns.
                const int64_t index = LiveFrameIndex(next, streamNow, length);
                start = index * length;
                if (streamNow < start) {
                    // Waits in steps of at most kIdleWaitMs and decides anew after each, so a live
                    // producer that starts meanwhile is noticed.
                    waitMs = LiveWaitMilliseconds(start, streamNow, kIdleWaitMs);
                } else if (!havePicture && streamNow < kNoFeedAfter) {
                    // Nothing decoded yet: the periods that pass meanwhile hold no frame.
                    next = index;
                    waitMs = kFirstFrameWaitMs;
                } else {
                    next = index + 1;
                    send = true;
                }
            }
            if (send) {
                // Prepared before a sample is asked for. If none is free, the prepared frame stays
                // valid and the next try does not scale again.
                m_frames.Show(live, havePicture ? &m_picture : nullptr);
                ComPtr<IMFSample> sample = NextSample(provided.Get());
                if (sample) {
                    {
                        // The lock was free during Show, so the run may have ended. The sample
                        // then goes unused, and with the own pool it is free again as soon as the
                        // local reference ends.
                        Lock lock(this);
                        if (m_runId != runId || m_requests.empty())
                            continue;  // stopped meanwhile: the request went with the run
                        // The request is taken out only now that a sample is in hand; until this
                        // point a turn can give up without losing it.
                        token.Swap(m_requests.front());
                        m_requests.pop_front();
                    }
                    ComPtr<IMFMediaBuffer> buffer;
                    HRESULT hr = sample->GetBufferByIndex(0, buffer.GetAddressOf());
                    // A buffer with a 2D interface is preferred, as its pitch may differ from the
                    // prepared frame's stride and the rows must then be copied one by one. Other
                    // buffers are contiguous and take the whole frame in one copy.
                    ComPtr<IMF2DBuffer> planes;
                    BYTE *bytes = nullptr;
                    LONG pitch = 0;
                    DWORD capacity = 0;
                    const uint32_t size = m_frames.Size();
                    if (SUCCEEDED(hr) && SUCCEEDED(buffer.As(&planes)) &&
                        SUCCEEDED(planes->Lock2D(&bytes, &pitch))) {
                        if (pitch > 0 && m_frames.Bytes())
                            CopyPlanes(m_frames.Bytes(), m_frames.Layout(), format, width, height, bytes, pitch);
                        planes->Unlock2D();
                    } else if (SUCCEEDED(hr) && SUCCEEDED(hr = buffer->Lock(&bytes, &capacity, nullptr))) {
                        // Without a prepared frame the bytes are zeroed, so that what a recycled
                        // buffer held before is not sent again.
                        if (m_frames.Bytes() && capacity >= size)
                            memcpy(bytes, m_frames.Bytes(), size);
                        else if (capacity >= size)
                            memset(bytes, 0, size);
                        buffer->Unlock();
                    }
                    if (SUCCEEDED(hr))
                        hr = buffer->SetCurrentLength(size);
                    if (SUCCEEDED(hr))
                        hr = sample->SetSampleTime(start);
                    if (SUCCEEDED(hr))
                        hr = sample->SetSampleDuration(length);
                    if (SUCCEEDED(hr))
                        hr = sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
                    // Marks the first sample of a run, as it does not follow on from what came
                    // before. A restart clears announced and so marks its first sample again.
                    if (SUCCEEDED(hr) && !announced)
                        hr = sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
                    // The token goes back on the sample that answers its request, which is how the
                    // client matches the two. A request made without one gets a sample without
                    // one.
                    if (SUCCEEDED(hr) && token)
                        hr = sample->SetUnknown(MFSampleExtension_Token, token.Get());
                    if (SUCCEEDED(hr)) {
                        announced = true;
                        m_stream->QueueSample(sample.Get());
                    }
                    // Tells the pacing what was sent, so that the next turn's earliest time,
                    // repeat time and grid index follow from it. A repeated live frame is reported
                    // as not new.
                    LiveSent(&pace, start, length, live && liveOwed);
                    liveOwed = false;
                    continue;
                }
                // Every buffer is out: a picture's period is skipped, a new live
                // frame stays owed; the request waits for the next buffer.
                waitMs = live ? 1 : LiveWaitMilliseconds(next * length, streamNow, kIdleWaitMs);
                // A wait of 0 would make the loop spin on the full pool, so it sleeps for at least
                // a millisecond.
                if (waitMs == 0)
                    waitMs = 1;
            }
        }
        // WaitForLive returns for a new frame as well as for m_wake, so a live frame does not have
        // to wait for the repeat time to pass.
        if (waitLive)
            m_frames.WaitForLive(m_wake.Get(), waitMs);  // the channel's next frame, or a wake
        else
            WaitForSingleObject(m_wake.Get(), waitMs);
    }
}

// The activate object a camera's class id gives: its attributes are a store of its
// own, and ActivateObject makes the camera's source once, reading its device entry.
class CCameraActivate final : public CBaseObject, public IMFActivate {
public:
    // The attribute store is made in Initialize, because making it can fail. Until that has
    // succeeded the forwarded attribute calls have no object to go to.
    explicit CCameraActivate(REFCLSID clsid) : CBaseObject(L"Camera activate"), m_clsid(clsid)
    {
        InitializeCriticalSection(&m_lock);
    }
    HRESULT Initialize() { return Mf::CreateAttributes(m_attributes.GetAddressOf(), 4); }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFAttributes || riid == IID_IMFActivate) {
            *ppv = static_cast<IMFActivate *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG count = --m_refs;
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }

// Writes one attribute method that passes its call on to the store. Both lists come with their
// parentheses, so each goes through the macro as a single argument, commas and all.
#define QVX_FORWARD(name, params, args) \
    STDMETHODIMP name params override { return m_attributes->name args; }
    QVX_FORWARD(GetItem, (REFGUID key, PROPVARIANT *value), (key, value))
    QVX_FORWARD(GetItemType, (REFGUID key, MF_ATTRIBUTE_TYPE *type), (key, type))
    QVX_FORWARD(CompareItem, (REFGUID key, REFPROPVARIANT value, BOOL *result), (key, value, result))
    QVX_FORWARD(Compare, (IMFAttributes * other, MF_ATTRIBUTES_MATCH_TYPE type, BOOL *result), (other, type, result))
    QVX_FORWARD(GetUINT32, (REFGUID key, UINT32 *value), (key, value))
    QVX_FORWARD(GetUINT64, (REFGUID key, UINT64 *value), (key, value))
    QVX_FORWARD(GetDouble, (REFGUID key, double *value), (key, value))
    QVX_FORWARD(GetGUID, (REFGUID key, GUID *value), (key, value))
    QVX_FORWARD(GetStringLength, (REFGUID key, UINT32 *length), (key, length))
    QVX_FORWARD(GetString, (REFGUID key, LPWSTR value, UINT32 size, UINT32 *length), (key, value, size, length))
    QVX_FORWARD(GetAllocatedString, (REFGUID key, LPWSTR *value, UINT32 *length), (key, value, length))
    QVX_FORWARD(GetBlobSize, (REFGUID key, UINT32 *size), (key, size))
    QVX_FORWARD(GetBlob, (REFGUID key, UINT8 *buffer, UINT32 size, UINT32 *written), (key, buffer, size, written))
    QVX_FORWARD(GetAllocatedBlob, (REFGUID key, UINT8 **buffer, UINT32 *size), (key, buffer, size))
    QVX_FORWARD(GetUnknown, (REFGUID key, REFIID riid, LPVOID *ppv), (key, riid, ppv))
    QVX_FORWARD(SetItem, (REFGUID key, REFPROPVARIANT value), (key, value))
    QVX_FORWARD(DeleteItem, (REFGUID key), (key))
    QVX_FORWARD(DeleteAllItems, (), ())
    QVX_FORWARD(SetUINT32, (REFGUID key, UINT32 value), (key, value))
    QVX_FORWARD(SetUINT64, (REFGUID key, UINT64 value), (key, value))
    QVX_FORWARD(SetDouble, (REFGUID key, double value), (key, value))
    QVX_FORWARD(SetGUID, (REFGUID key, REFGUID value), (key, value))
    QVX_FORWARD(SetString, (REFGUID key, LPCWSTR value), (key, value))
    QVX_FORWARD(SetBlob, (REFGUID key, const UINT8 *buffer, UINT32 size), (key, buffer, size))
    QVX_FORWARD(SetUnknown, (REFGUID key, IUnknown *value), (key, value))
    QVX_FORWARD(LockStore, (), ())
    QVX_FORWARD(UnlockStore, (), ())
    QVX_FORWARD(GetCount, (UINT32 * count), (count))
    QVX_FORWARD(GetItemByIndex, (UINT32 index, GUID *key, PROPVARIANT *value), (index, key, value))
    QVX_FORWARD(CopyAllItems, (IMFAttributes * dest), (dest))
#undef QVX_FORWARD

    STDMETHODIMP ActivateObject(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Held while the source is made, so that two threads activating at once get the same
        // source instead of one each.
        EnterCriticalSection(&m_lock);
        HRESULT hr = S_OK;
        // Later calls give another interface of the source made before. If reading the settings or
        // making the source fails, m_source stays empty and the next call tries again.
        if (!m_source) {
            CameraSettings settings;
            hr = ReadMediaSourceCamera(m_clsid, &settings);
            if (SUCCEEDED(hr))
                hr = CreateCameraMediaSource(settings, m_source.GetAddressOf());
        }
        if (SUCCEEDED(hr))
            hr = m_source->QueryInterface(riid, ppv);
        LeaveCriticalSection(&m_lock);
        return hr;
    }
    STDMETHODIMP ShutdownObject() override
    {
        ComPtr<IMFMediaSource> source;
        EnterCriticalSection(&m_lock);
        // Taken out under the lock but shut down outside it, because Shutdown waits for the
        // source's threads to end. A later ActivateObject makes a new source.
        source.Swap(m_source);
        LeaveCriticalSection(&m_lock);
        if (source)
            source->Shutdown();
        return S_OK;
    }
    STDMETHODIMP DetachObject() override
    {
        // Only lets go of the source, without shutting it down: a client that still holds it can
        // go on using it.
        ComPtr<IMFMediaSource> source;
        EnterCriticalSection(&m_lock);
        source.Swap(m_source);
        LeaveCriticalSection(&m_lock);
        return S_OK;
    }

private:
    ~CCameraActivate() override { DeleteCriticalSection(&m_lock); }

    std::atomic<LONG> m_refs{1};
    const CLSID m_clsid;
    ComPtr<IMFAttributes> m_attributes;
    CRITICAL_SECTION m_lock;
    ComPtr<IMFMediaSource> m_source;
};

// Makes activate objects for one camera's class id. What a client creates through it is the
// activate object; the source itself comes from that object's ActivateObject.
class CCameraSourceFactory final : public CBaseObject, public IClassFactory {
public:
    explicit CCameraSourceFactory(REFCLSID clsid) : CBaseObject(L"Camera source factory"), m_clsid(clsid) {}
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG count = --m_refs;
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count);
    }
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The local reference ends with the method. What remains is the one QueryInterface has
        // given the caller, and if that fails the object destroys itself here.
        ComPtr<CCameraActivate> activate;
        activate.Attach(new (std::nothrow) CCameraActivate(m_clsid));
        if (!activate)
            return E_OUTOFMEMORY;
        const HRESULT hr = activate->Initialize();
        return SUCCEEDED(hr) ? activate->QueryInterface(riid, ppv) : hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        // A lock is one more live object to the module's DllCanUnloadNow.
        AcquireSRWLockExclusive(&s_locksGuard);
        // The locks form a list with one entry per TRUE, and FALSE removes the newest: two locks
        // and one unlock leave one. An unlock with an empty list does nothing.
        if (lock) {
            ServerLock *held = new (std::nothrow) ServerLock;
            if (held) {
                held->next = s_locks;
                s_locks = held;
            }
        } else if (s_locks) {
            ServerLock *held = s_locks;
            s_locks = held->next;
            delete held;
        }
        ReleaseSRWLockExclusive(&s_locksGuard);
        return S_OK;
    }

private:
    struct ServerLock : CBaseObject {
        ServerLock() : CBaseObject(L"Camera source server lock") {}
        ServerLock *next = nullptr;
    };
    // Static, because a server lock belongs to the module and must last after the factory that
    // took it is released.
    static SRWLOCK s_locksGuard;
    static ServerLock *s_locks;
    ~CCameraSourceFactory() override = default;
    std::atomic<LONG> m_refs{1};
    const CLSID m_clsid;
};

SRWLOCK CCameraSourceFactory::s_locksGuard = SRWLOCK_INIT;
CCameraSourceFactory::ServerLock *CCameraSourceFactory::s_locks = nullptr;

}  // namespace

HRESULT CreateCameraMediaSource(const CameraSettings &settings, IMFMediaSource **source)
{
    if (!source)
        return E_POINTER;
    *source = nullptr;
    // Attach takes over the first reference. On success Detach passes it to the caller, so the
    // count does not change on the way.
    ComPtr<CCameraMediaSource> made;
    made.Attach(new (std::nothrow) CCameraMediaSource(settings));
    if (!made)
        return E_OUTOFMEMORY;
    const HRESULT hr = made->Initialize();
    if (FAILED(hr)) {
        // A source that failed halfway may already be tied to its stream by references in both
        // directions. Shutdown breaks that circle, and the local pointer can then destroy the
        // source on return.
        made->Shutdown();
        return hr;
    }
    *source = made.Detach();
    return S_OK;
}

HRESULT CameraMediaSourceClassObject(REFCLSID clsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Read only to learn whether the class id belongs to a camera. The values are dropped, and
    // ActivateObject reads them again, so changes made in between take effect.
    CameraSettings settings;
    if (FAILED(ReadMediaSourceCamera(clsid, &settings)))
        return CLASS_E_CLASSNOTAVAILABLE;
    ComPtr<CCameraSourceFactory> factory;
    factory.Attach(new (std::nothrow) CCameraSourceFactory(clsid));
    if (!factory)
        return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
}
