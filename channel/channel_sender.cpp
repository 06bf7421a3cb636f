#include "channel/channel_sender.h"

#include <cmath>
#include <new>
#include <vector>

#include "QvxFeed.h"
#include "channel/channel_wire.h"
#include "channel/service_channel_security.h"
#include "media/video_scale.h"
#include "platform/unique_handle.h"
#include "platform/user_only_security.h"

namespace qvx {

namespace {

HRESULT LastError()
{
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

// How often a producer that waits for a host looks for a Global\ channel.
const DWORD kGlobalPollMs = 50;

}  // namespace

static_assert(QVX_FEED_BGR24 == static_cast<uint32_t>(VideoFormat::kBgr24) &&
                  QVX_FEED_BGRA == static_cast<uint32_t>(VideoFormat::kBgrx32) &&
                  QVX_FEED_RGB24 == static_cast<uint32_t>(VideoFormat::kRgb24) &&
                  QVX_FEED_RGBA == static_cast<uint32_t>(VideoFormat::kRgbx32) &&
                  QVX_FEED_GRAY8 == static_cast<uint32_t>(VideoFormat::kGray8) &&
                  QVX_FEED_NV12 == static_cast<uint32_t>(VideoFormat::kNv12) &&
                  QVX_FEED_I420 == static_cast<uint32_t>(VideoFormat::kI420) &&
                  QVX_FEED_YUY2 == static_cast<uint32_t>(VideoFormat::kYuy2),
              "the feed's formats are the channel's");
static_assert(QVX_FEED_BOTTOM_UP == kChannelFlagBottomUp && QVX_FEED_WAIT_FOR_HOSTS == kChannelFlagLossless,
              "the feed's flags are the channel's");

// The scaler's memory, kept from one large frame to the next.
struct CChannelSender::Scaler {
    VideoScratch scratch;
    std::vector<uint8_t> bitmap;  // a large bitmap's pixels, before they are scaled
};

namespace {

// The kernels' name of a channel format, and the format a frame of it is scaled into
// (the kernels write BGR orders only).
bool ScaledFormats(uint32_t format, VideoFormat *in, uint32_t *out)
{
    if (format > 0xFF)
        return false;
    switch (static_cast<VideoFormat>(format)) {
    case VideoFormat::kBgr24: *in = VideoFormat::kBgr24; *out = format; return true;
    case VideoFormat::kBgrx32: *in = VideoFormat::kBgrx32; *out = format; return true;
    case VideoFormat::kRgb24: *in = VideoFormat::kRgb24; *out = QVX_FEED_BGR24; return true;
    case VideoFormat::kRgbx32: *in = VideoFormat::kRgbx32; *out = QVX_FEED_BGRA; return true;
    case VideoFormat::kGray8: *in = VideoFormat::kGray8; *out = format; return true;
    case VideoFormat::kNv12: *in = VideoFormat::kNv12; *out = format; return true;
    case VideoFormat::kI420: *in = VideoFormat::kI420; *out = format; return true;
    case VideoFormat::kYuy2: *in = VideoFormat::kYuy2; *out = format; return true;
    }
    return false;
}

uint64_t PackedBytes(uint32_t format, uint32_t width, uint32_t height)
{
    return ChannelFrameBytes(format, ChannelRowBytes(format, width), height);
}

// The largest size of a width x height frame's aspect (within a pixel) whose packed
// frame in `format` fits slotBytes, with the even sides the format needs; false when
// not even the smallest does.
bool FitSlot(uint32_t format, uint32_t width, uint32_t height, uint32_t slotBytes, uint32_t *outWidth,
             uint32_t *outHeight)
{
    const uint32_t even = ChannelIsPlanar(format) || format == QVX_FEED_YUY2 ? 2u : 1u;
    const uint32_t evenHeight = ChannelIsPlanar(format) ? 2u : 1u;
    const double scale =
        std::sqrt(static_cast<double>(slotBytes) / static_cast<double>(PackedBytes(format, width, height)));
    uint32_t w = static_cast<uint32_t>(width * scale);
    for (w -= w % even; w >= even; w -= even) {
        uint32_t h = static_cast<uint32_t>(static_cast<uint64_t>(height) * w / width);
        h -= h % evenHeight;
        if (h >= evenHeight && PackedBytes(format, w, h) <= slotBytes && ChannelSizeIsValid(format, w, h)) {
            *outWidth = w;
            *outHeight = h;
            return true;
        }
    }
    return false;
}

}  // namespace

struct CChannelSender::Call {
    explicit Call(CChannelSender *sender) : lock(&sender->m_call) { EnterCriticalSection(lock); }
    ~Call() { LeaveCriticalSection(lock); }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    CRITICAL_SECTION *lock;
};

CChannelSender::CChannelSender()
{
    static_assert(sizeof(m_objectName) / sizeof(m_objectName[0]) == kChannelObjectNameMax, "object name");
    static_assert(sizeof(m_cameraName) / sizeof(m_cameraName[0]) == kChannelMaxNameLength + 1, "camera name");
    static_assert(sizeof(m_hosts) / sizeof(m_hosts[0]) == kChannelHosts, "host watches");
    static_assert(sizeof(m_extraHosts) / sizeof(m_extraHosts[0]) == kChannelExtraHosts, "extra host watches");
    static_assert(sizeof(m_countedHosts) / sizeof(m_countedHosts[0]) == kChannelHosts + kChannelExtraHosts,
                  "counting watches");
    static_assert(sizeof(m_starting) / sizeof(m_starting[0]) == kChannelHosts, "starting hosts");
    InitializeCriticalSection(&m_call);
    m_cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CChannelSender::~CChannelSender()
{
    Close();
    if (m_cancel)
        CloseHandle(m_cancel);
    DeleteCriticalSection(&m_call);
}

HRESULT CChannelSender::Open(const wchar_t *cameraName, DWORD waitMs)
{
    Call call(this);
    Teardown();
    if (!m_cancel)
        return E_OUTOFMEMORY;
    wchar_t wakeName[kChannelObjectNameMax];
    if (!ChannelObjectName(cameraName, m_objectName) ||
        !ChannelObjectName(cameraName, wakeName, ChannelObject::kWake) ||
        !ChannelObjectName(cameraName, m_frameName, ChannelObject::kFrame))
        return E_INVALIDARG;
    wcscpy(m_cameraName, cameraName);  // the names above bound its length
    if (Cancelled())
        return E_ABORT;
    // Hosts set it when they register; it exists while any side holds it. Made here
    // first (a producer that waits before any host), it has the section's security.
    UserOnlySecurity security;
    if (FAILED(security.Status()))
        return security.Status();
    m_wake = CreateEventW(security.Attributes(), FALSE, FALSE, wakeName);
    if (!m_wake)
        return LastError();
    m_waitMs = waitMs;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const HRESULT hr = Attach();
        if (hr != QVX_E_CAMERA_NO_HOST) {
            if (FAILED(hr))
                Teardown();
            if (hr == S_OK || hr == QVX_E_CAMERA_BUSY)
                SetEvent(Wake());  // another producer waiting for the same camera learns that it is taken
            return hr;
        }
        const HRESULT waited = WaitForWake(start, waitMs);
        if (waited != S_OK) {
            Teardown();
            return waited == S_FALSE ? QVX_E_CAMERA_NO_HOST : waited;
        }
    }
}

HRESULT CChannelSender::Send(const void *pixels, int width, int height, int stride, DWORD format, DWORD flags)
{
    Call call(this);
    const HRESULT usable = Usable();
    if (usable != S_OK)
        return usable;
    if (!ChannelSendIsValid(pixels, width, height, stride, format, flags, m_slotBytes)) {
        if (!ChannelSendIsValid(pixels, width, height, stride, format, flags, kChannelMaxSlotBytes))
            return E_INVALIDARG;
        return SendScaled(pixels, width, height, stride, format, flags);
    }
    ChannelSlot frame = {};
    frame.width = static_cast<uint32_t>(width);
    frame.height = static_cast<uint32_t>(height);
    frame.format = format;
    frame.stride = static_cast<uint32_t>(ChannelRowBytes(format, frame.width));
    frame.bytes = static_cast<uint32_t>(ChannelFrameBytes(format, frame.stride, frame.height));
    const auto *source = static_cast<const uint8_t *>(pixels);
    return Deliver(frame, (flags & kChannelFlagLossless) != 0, [&](uint8_t *slot) {
        ChannelPackFrame(source, frame.width, frame.height, static_cast<uint64_t>(stride), format,
                         (flags & kChannelFlagBottomUp) != 0, slot);
        return true;
    });
}

HRESULT CChannelSender::SendBitmap(HBITMAP bitmap, DWORD flags)
{
    Call call(this);
    const HRESULT usable = Usable();
    if (usable != S_OK)
        return usable;
    if ((flags & ~kChannelFlagLossless) != 0)
        return E_INVALIDARG;  // a bitmap says its own orientation
    BITMAP description = {};
    if (!bitmap || GetObjectW(bitmap, sizeof(description), &description) != sizeof(description))
        return E_INVALIDARG;
    if (description.bmPlanes != 1 || (description.bmBitsPixel != 24 && description.bmBitsPixel != 32) ||
        description.bmWidth < 1)
        return E_INVALIDARG;
    ChannelSlot frame = {};
    frame.width = static_cast<uint32_t>(description.bmWidth);
    frame.height = static_cast<uint32_t>(description.bmHeight < 0 ? -description.bmHeight : description.bmHeight);
    frame.format = static_cast<uint32_t>(description.bmBitsPixel == 24 ? VideoFormat::kBgr24 : VideoFormat::kBgrx32);
    // DIB rows: a multiple of 4 bytes.
    frame.stride = static_cast<uint32_t>((static_cast<uint64_t>(frame.width) * description.bmBitsPixel + 31) / 32 * 4);
    const uint64_t bytes = ChannelFrameBytes(frame.format, frame.stride, frame.height);
    if (!ChannelSizeIsValid(frame.format, frame.width, frame.height))
        return E_INVALIDARG;
    if (bytes > m_slotBytes) {
        // Larger than the camera's slot: its pixels, top row first, then scaled as Send does.
        if (!m_scaler)
            m_scaler.reset(new (std::nothrow) Scaler);
        if (!m_scaler)
            return E_OUTOFMEMORY;
        try {
            m_scaler->bitmap.resize(static_cast<size_t>(bytes));
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = static_cast<LONG>(frame.width);
        info.bmiHeader.biHeight = -static_cast<LONG>(frame.height);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = description.bmBitsPixel;
        info.bmiHeader.biCompression = BI_RGB;
        if (GetDIBits(m_dc, bitmap, 0, frame.height, m_scaler->bitmap.data(), &info, DIB_RGB_COLORS) !=
            static_cast<int>(frame.height))
            return E_INVALIDARG;
        return SendScaled(m_scaler->bitmap.data(), static_cast<int>(frame.width), static_cast<int>(frame.height),
                          static_cast<int>(frame.stride), frame.format, flags);
    }
    frame.bytes = static_cast<uint32_t>(bytes);
    return Deliver(frame, (flags & kChannelFlagLossless) != 0, [&](uint8_t *slot) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = static_cast<LONG>(frame.width);
        info.bmiHeader.biHeight = -static_cast<LONG>(frame.height);  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = description.bmBitsPixel;
        info.bmiHeader.biCompression = BI_RGB;
        return GetDIBits(m_dc, bitmap, 0, frame.height, slot, &info, DIB_RGB_COLORS) == static_cast<int>(frame.height);
    });
}

// A checked send (ChannelSendIsValid against the largest slot) whose frame the camera's
// slot cannot hold: scaled into the slot as it is written.
HRESULT CChannelSender::SendScaled(const void *pixels, int width, int height, int stride, DWORD format, DWORD flags)
{
    VideoFormat in = VideoFormat::kBgr24;
    uint32_t out = 0;
    ChannelSlot frame = {};
    if (!ScaledFormats(format, &in, &out) ||
        !FitSlot(out, static_cast<uint32_t>(width), static_cast<uint32_t>(height), m_slotBytes, &frame.width,
                 &frame.height))
        return E_INVALIDARG;
    ConstVideoFrame source;
    if (DescribeRawFrame(in, width, height, stride, (flags & kChannelFlagBottomUp) != 0, pixels,
                         static_cast<size_t>(ChannelFrameBytes(format, static_cast<uint64_t>(stride),
                                                               static_cast<uint32_t>(height))),
                         &source) != VideoResult::kOk)
        return E_INVALIDARG;
    if (!m_scaler)
        m_scaler.reset(new (std::nothrow) Scaler);
    if (!m_scaler)
        return E_OUTOFMEMORY;
    frame.format = out;
    frame.stride = static_cast<uint32_t>(ChannelRowBytes(out, frame.width));
    frame.bytes = static_cast<uint32_t>(ChannelFrameBytes(out, frame.stride, frame.height));
    const VideoFormat target = in == VideoFormat::kRgb24 ? VideoFormat::kBgr24
                         : in == VideoFormat::kRgbx32 ? VideoFormat::kBgrx32
                                                      : in;
    bool outOfMemory = false;
    const HRESULT hr = Deliver(frame, (flags & kChannelFlagLossless) != 0, [&](uint8_t *slot) {
        const ChannelPlanes planes = ChannelPlaneLayout(static_cast<VideoFormat>(out), frame.stride, frame.height);
        VideoFrame scaled;
        scaled.format = target;
        scaled.width = static_cast<int32_t>(frame.width);
        scaled.height = static_cast<int32_t>(frame.height);
        for (int plane = 0; plane < 3; ++plane) {
            scaled.data[plane] = planes.stride[plane] ? slot + planes.offset[plane] : nullptr;
            scaled.stride[plane] = static_cast<ptrdiff_t>(planes.stride[plane]);
        }
        const VideoResult result = ScaleVideoFrame(source, scaled, FitMode::kStretch, m_scaler->scratch);
        outOfMemory = result == VideoResult::kOutOfMemory;
        return result == VideoResult::kOk;
    });
    return outOfMemory ? E_OUTOFMEMORY : hr;
}

HRESULT CChannelSender::Push(HBITMAP bitmap)
{
    return SendBitmap(bitmap, kChannelFlagLossless);
}

int CChannelSender::HostCount()
{
    AcquireSRWLockExclusive(&m_count);
    AcquireSRWLockShared(&m_map);
    int count = 0;
    if (m_header && ChannelHeaderMatches(m_header, m_slotBytes)) {
        for (uint32_t i = 0; i < kChannelHosts; ++i)
            count += m_countedHosts[i].Alive(ChannelLoad(&m_header->hosts[i].process)) ? 1 : 0;
        for (uint32_t i = 0; i < kChannelExtraHosts; ++i) {
            const uint64_t identity = ChannelLoad(&m_header->extraHosts[i]);
            if (identity != 0)
                count += m_countedHosts[kChannelHosts + i].Alive(identity) ? 1 : 0;
        }
    }
    ReleaseSRWLockShared(&m_map);
    ReleaseSRWLockExclusive(&m_count);
    return count;
}

void CChannelSender::Cancel()
{
    if (m_cancel)
        SetEvent(m_cancel);
}

void CChannelSender::Close()
{
    Cancel();
    Call call(this);
    Teardown();
    if (m_cancel && !InterlockedCompareExchange(&m_shut, 0, 0))
        ResetEvent(m_cancel);
}

void CChannelSender::Shut()
{
    InterlockedExchange(&m_shut, 1);
    Cancel();
    Call call(this);
    Teardown();
}

bool CChannelSender::IsOpen()
{
    AcquireSRWLockShared(&m_map);
    const bool open = m_header != nullptr;
    ReleaseSRWLockShared(&m_map);
    return open;
}

bool CChannelSender::Cancelled() const
{
    return InterlockedCompareExchange(const_cast<volatile LONG *>(&m_shut), 0, 0) != 0 ||
           (m_cancel && WaitForSingleObject(m_cancel, 0) == WAIT_OBJECT_0);
}

// Waits for the wake event or the cancel event, up to waitMs after start. S_OK:
// woken; S_FALSE: the time is up; E_ABORT: cancelled.
HRESULT CChannelSender::WaitForWake(ULONGLONG start, DWORD waitMs)
{
    DWORD left = INFINITE;
    if (waitMs != INFINITE) {
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= waitMs)
            return S_FALSE;
        left = static_cast<DWORD>(waitMs - spent);
    }
    // While no channel is found, a Frame-Server camera's host would wake its Global\ wake
    // event, which we cannot hold before its source made it: look again now and then.
    const bool polling = !m_header && left > kGlobalPollMs;
    if (polling)
        left = kGlobalPollMs;
    const HANDLE handles[2] = {m_cancel, Wake()};
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, left);
    if (woke == WAIT_OBJECT_0)
        return E_ABORT;
    if (woke == WAIT_OBJECT_0 + 1)
        return S_OK;
    if (woke == WAIT_TIMEOUT)
        return polling ? S_OK : S_FALSE;
    return LastError();
}

// One try at the camera's section: S_OK with the camera claimed, QVX_E_CAMERA_NO_HOST
// (nothing kept), or a failure. The session's Local\ channel first, as it always was;
// when it has none (no section, or no live host), a Frame-Server camera's Global\ one
// of the same name.
HRESULT CChannelSender::Attach()
{
    const HRESULT local = AttachTo(false);
    return local == QVX_E_CAMERA_NO_HOST ? AttachTo(true) : local;
}

HRESULT CChannelSender::AttachTo(bool global)
{
    if (global) {
        // Joined with the user's rights only, never created, and only when it grants no
        // one but us and LOCAL SERVICE: a squatter's objects get no frame.
        ServiceChannelProcessUser user;
        if (!user.Sid())
            return LastError();
        UniqueHandle section, wake;
        HRESULT hr = JoinServiceChannelObject(ChannelObject::kSection, m_cameraName, user.Sid(), &section);
        if (SUCCEEDED(hr))
            hr = JoinServiceChannelObject(ChannelObject::kWake, m_cameraName, user.Sid(), &wake);
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            return QVX_E_CAMERA_NO_HOST;
        if (FAILED(hr))
            return hr;
        m_section = section.Release();
        if (m_globalWake)
            CloseHandle(m_globalWake);
        m_globalWake = wake.Release();
    } else {
        m_section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, m_objectName);
        if (!m_section)
            return QVX_E_CAMERA_NO_HOST;
        if (!OwnedByUser(m_section))
            return E_ACCESSDENIED;
    }
    void *view = MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    MEMORY_BASIC_INFORMATION region = {};
    if (!view || !VirtualQuery(view, &region, sizeof(region))) {
        if (view)
            UnmapViewOfFile(view);
        return E_UNEXPECTED;
    }
    auto *header = static_cast<ChannelHeader *>(view);
    if (ChannelLoad(&header->state) != kChannelStateReady) {
        UnmapViewOfFile(view);  // a host is still setting it up, or it is left over from one that is gone
        CloseHandle(m_section);
        m_section = nullptr;
        if (m_globalWake)
            CloseHandle(m_globalWake);
        m_globalWake = nullptr;
        return QVX_E_CAMERA_NO_HOST;
    }
    const uint32_t slotBytes = ChannelLoad(&header->slotBytes);
    if (!ChannelLayoutMatches(ChannelLoad(&header->magic), ChannelLoad(&header->version),
                              ChannelLoad(&header->headerBytes), ChannelLoad(&header->slotCount),
                              ChannelLoad(&header->hostCount), ChannelLoad(&header->extraCount))) {
        const bool ours = ChannelLoad(&header->magic) == kChannelMagic;
        m_versions = ChannelVersionsOf(header);
        UnmapViewOfFile(view);
        return ours ? kChannelVersionMismatch : E_UNEXPECTED;
    }
    AcquireSRWLockExclusive(&m_map);
    m_header = header;
    m_slotBytes = slotBytes;
    ReleaseSRWLockExclusive(&m_map);
    if (!ChannelSlotBytesUsable(m_slotBytes, region.RegionSize) || !ChannelHeaderMatches(m_header, m_slotBytes))
        return E_UNEXPECTED;
    if (!AnyHostAlive()) {
        Detach();
        return QVX_E_CAMERA_NO_HOST;
    }
    const uint64_t self = OwnProcessIdentity();
    if (self == 0)
        return E_UNEXPECTED;
    for (;;) {
        const uint64_t owner = ChannelLoad(&m_header->producer);
        if (owner != 0 && m_owner.Alive(owner))
            return QVX_E_CAMERA_BUSY;
        if (ChannelSwap(&m_header->producer, owner, self))
            break;
    }
    m_claimed = true;
    m_dc = CreateCompatibleDC(nullptr);
    return m_dc ? S_OK : LastError();
}

void CChannelSender::Detach()
{
    if (m_header && m_claimed)
        ChannelSwap(&m_header->producer, OwnProcessIdentity(), uint64_t{0});
    m_claimed = false;
    AcquireSRWLockExclusive(&m_map);
    ChannelHeader *header = m_header;
    m_header = nullptr;
    m_slotBytes = 0;
    ReleaseSRWLockExclusive(&m_map);
    if (header)
        UnmapViewOfFile(header);
    if (m_section)
        CloseHandle(m_section);
    m_section = nullptr;
    if (m_globalWake)
        CloseHandle(m_globalWake);
    m_globalWake = nullptr;
    m_owner.Reset();
    for (ProcessWatch &host : m_hosts)
        host.Reset();
    for (ProcessWatch &host : m_extraHosts)
        host.Reset();
    for (Starting &starting : m_starting)
        starting = {};
    AcquireSRWLockExclusive(&m_count);
    for (ProcessWatch &host : m_countedHosts)
        host.Reset();
    ReleaseSRWLockExclusive(&m_count);
}

void CChannelSender::Teardown()
{
    Detach();
    if (m_dc)
        DeleteDC(m_dc);
    m_dc = nullptr;
    if (m_wake)
        CloseHandle(m_wake);
    m_wake = nullptr;
}

HRESULT CChannelSender::Usable()
{
    if (Cancelled())
        return E_ABORT;
    if (!m_header)
        return E_UNEXPECTED;
    if (!ChannelHeaderMatches(m_header, m_slotBytes) || ChannelLoad(&m_header->producer) != OwnProcessIdentity())
        return E_UNEXPECTED;
    return S_OK;
}

// Waits as the mode says, then writes the frame into its slot with write(pixels).
template <typename Write>
HRESULT CChannelSender::Deliver(const ChannelSlot &frame, bool lossless, Write write)
{
    const uint64_t sequence = ChannelLoad(&m_header->latest) + 1;
    HRESULT result = S_OK;
    if (lossless) {
        result = WaitForHosts(sequence);
        if (FAILED(result))
            return result;
    } else if (!AnyHostAlive()) {
        return QVX_E_CAMERA_HOST_CLOSED;
    }
    const uint32_t index = static_cast<uint32_t>(sequence % kChannelSlots);
    ChannelSlot &slot = m_header->slots[index];
    uint8_t *pixels =
        reinterpret_cast<uint8_t *>(m_header) + kChannelPixelsOffset + static_cast<size_t>(index) * m_slotBytes;
    ChannelStore(&slot.sequence, uint64_t{0});
    ChannelStore(&slot.width, frame.width);
    ChannelStore(&slot.height, frame.height);
    ChannelStore(&slot.stride, frame.stride);
    ChannelStore(&slot.format, frame.format);
    ChannelStore(&slot.bytes, frame.bytes);
    ChannelStore(&slot.flags, lossless ? kChannelFlagLossless : 0u);
    if (!write(pixels))
        return E_INVALIDARG;  // the slot stays marked unwritten; the next send reuses the number
    ChannelStore(&slot.sequence, sequence);
    ChannelStore(&m_header->latest, sequence);
    SignalHosts();
    return result;
}

// Wakes every registered host that waits for a frame. A host of an older minor version
// made no event: the open fails and it finds the frame at its next look.
void CChannelSender::SignalHosts()
{
    for (uint32_t i = 0; i < kChannelHosts; ++i) {
        if (ChannelLoad(&m_header->hosts[i].process) == 0)
            continue;
        wchar_t name[kChannelObjectNameMax];
        ChannelFrameEventName(m_frameName, i, name);
        UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
        if (event)
            SetEvent(event.Get());
    }
}

// Lossless: waits until no host still needs frame sequence - 1: neither one that
// reads and is behind, nor (up to Open's waitMs since this producer first waited for
// it) one that has the camera open and has not looked yet. S_OK, S_FALSE (the wait limit
// passed), QVX_E_CAMERA_HOST_CLOSED (no host within the Open's waitMs), E_ABORT, or
// the system's error.
HRESULT CChannelSender::WaitForHosts(uint64_t sequence)
{
    const ULONGLONG start = GetTickCount64();
    ULONGLONG noHostSince = 0;
    for (;;) {
        if (!AnyHostAlive()) {
            if (noHostSince == 0)
                noHostSince = GetTickCount64();
            const HRESULT waited = WaitForWake(noHostSince, m_waitMs);
            if (waited == S_FALSE)
                return QVX_E_CAMERA_HOST_CLOSED;
            if (FAILED(waited))
                return waited;
            continue;
        }
        noHostSince = 0;
        // Wait on the cancel and wake events and on every host that holds us back.
        HANDLE handles[2 + kChannelHosts] = {m_cancel, Wake()};
        DWORD count = 2;
        bool behind = false;
        DWORD soonest = INFINITE;  // until the first of them stops holding us back
        const DWORD now = GetTickCount();
        const ULONGLONG now64 = GetTickCount64();
        const ULONGLONG spent = now64 - start;
        for (uint32_t i = 0; i < kChannelHosts; ++i) {
            ChannelHost &host = m_header->hosts[i];
            const uint64_t identity = ChannelLoad(&host.process);
            if (identity == 0 || ChannelLoad(&host.seen) + 1 >= sequence)
                continue;
            const uint32_t period = ChannelLoad(&host.periodMs);
            DWORD left = INFINITE;
            if (period == 0) {
                // Open, not streaming yet: its first frame is this one's predecessor.
                Starting &starting = m_starting[i];
                if (starting.identity != identity)
                    starting = {identity, now64};
                if (m_waitMs != INFINITE) {
                    const ULONGLONG waited = now64 - starting.since;
                    if (waited >= m_waitMs)
                        continue;
                    left = static_cast<DWORD>(m_waitMs - waited);
                }
            } else {
                const uint32_t window = ChannelActiveWindowMs(period);
                const DWORD since = now - ChannelLoad(&host.pollTick);
                if (since > window)
                    continue;
                left = window - since + 1;
            }
            if (!HostAlive(i))
                continue;
            soonest = left < soonest ? left : soonest;
            behind = true;
            if (m_hosts[i].Handle())  // none for a host in our own process: it ends with us
                handles[count++] = m_hosts[i].Handle();
        }
        if (!behind)
            return S_OK;
        DWORD timeout = soonest;
        const DWORD limit = static_cast<DWORD>(InterlockedCompareExchange(&m_waitLimitMs, 0, 0));
        if (limit != INFINITE) {
            if (spent >= limit)
                return S_FALSE;
            const DWORD limitLeft = static_cast<DWORD>(limit - spent);
            timeout = limitLeft < timeout ? limitLeft : timeout;
        }
        const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, timeout);
        if (woke == WAIT_OBJECT_0)
            return E_ABORT;
        if (woke == WAIT_FAILED)
            return LastError();
    }
}

bool CChannelSender::HostAlive(uint32_t i)
{
    return m_hosts[i].Alive(ChannelLoad(&m_header->hosts[i].process));
}

bool CChannelSender::AnyHostAlive()
{
    bool any = false;
    for (uint32_t i = 0; i < kChannelHosts; ++i)
        any = HostAlive(i) || any;  // every entry, so each cached handle stays current
    for (uint32_t i = 0; i < kChannelExtraHosts && !any; ++i) {
        const uint64_t identity = ChannelLoad(&m_header->extraHosts[i]);
        any = identity != 0 && m_extraHosts[i].Alive(identity);
    }
    return any;
}

}  // namespace qvx
