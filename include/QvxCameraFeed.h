#pragma once
// Live feed into a camera from another process: the sending side, header-only C++.
// (QvxCameraFeed.dll offers the same feed to any language through the C functions of
// QvxFeed.h; it is a thin layer over this class.) An application opens a camera by its
// name and sends frames; every host process that has the camera open (a capture
// application, several at once) shows them. Nothing of this project is linked: the
// frames travel through a shared-memory section that the camera creates (layout in
// qvx_camera_channel.h). Link gdi32 and advapi32.
//
//   #include "QvxCameraFeed.h"
//
//   CBmpPushCameraFeed feed;
//   HRESULT hr = feed.Open(L"My Camera", 10000);   // waits up to 10 s for a host
//   while (SUCCEEDED(hr)) {
//       const Frame &f = NextFrameOfMine();
//       hr = feed.Send(f.pixels, f.width, f.height, f.stride, QVX_FEED_NV12, 0);  // never waits
//   }
//
// Open(name, waitMs): S_OK; QVX_E_CAMERA_NO_HOST when no host has had the camera open
// within waitMs (0: answered at once); QVX_E_CAMERA_BUSY when another producer already
// feeds it (in any process); E_INVALIDARG for a null, empty or over-long name (more
// than 256 UTF-16 units); E_ACCESSDENIED when the camera's section belongs to another
// user; E_UNEXPECTED when it is not a camera channel of this version; E_ABORT when
// Cancel ended the wait; another failure HRESULT from the system. Names match as the
// camera list does: ASCII letters in either case.
//
// Send(pixels, width, height, stride, format, flags): the pixels are copied before it
// returns. Formats QVX_FEED_BGR24, BGRA (or BGRX), RGB24, RGBA, GRAY8, NV12, I420, YUY2;
// rows top row first unless flags has QVX_FEED_BOTTOM_UP; stride is the bytes from one
// row of the first plane to the next (I420's chroma rows are stride / 2 apart, NV12's
// stride). E_INVALIDARG, with nothing written, for a null pointer, an unknown format or
// flag, a side below 1 or above 4096, more than 3840 x 2160 pixels, an odd width for
// NV12, I420 or YUY2, an odd height for NV12 or I420, a stride short of a row (or odd
// for NV12 and I420), or a frame of more bytes packed than the camera's slot holds (4
// bytes a pixel of the camera's largest size).
//   Without QVX_FEED_WAIT_FOR_HOSTS (newest first): never waits; at each of its periods
// the camera sends the newest frame that came. S_OK: sent; QVX_E_CAMERA_HOST_CLOSED: no
// host has the camera open now (nothing was sent; the feed stays open, and a host that
// opens the camera later gets the frames sent from then on).
//   With QVX_FEED_WAIT_FOR_HOSTS (lossless): waits until every host that is reading has
// taken the previous frame, so each of them gets every frame, in order, whatever the
// camera's rate; a host counts as reading while it looks for frames at its rate (a
// stopped graph or a hung host stops holding the feed back within two of its periods
// and 500 ms). When no host has the camera open, it waits for one up to the waitMs
// given to Open, then says QVX_E_CAMERA_HOST_CLOSED. S_FALSE: sent after the wait limit
// (SetWaitLimit; none by default), a host may miss frames. E_ABORT: Cancel ended the wait.
//   Both: E_UNEXPECTED when not open, after Cancel, or when the section was changed by
// someone else.
//
// SendBitmap(bitmap, flags), Push(bitmap): a 24- or 32-bit GDI bitmap (not selected
// into a DC), as Send with its pixels; Push(bitmap) is SendBitmap(bitmap,
// QVX_FEED_WAIT_FOR_HOSTS). The bitmap stays the caller's.
//
// HostCount(): the hosts that have the camera open now, those reading without a host
// entry included; 0 when not open.
//
// Threads: Cancel may be called from any thread at any time: a waiting Open or Send
// returns E_ABORT at once, and so does every later call until Close. Close from
// another thread cancels the call in progress, waits for it to return, then closes.
// The other calls are made by one thread at a time (a second waits for the first).
// Memory: nothing grows; the section is sized by the camera, mapped once per Open.
#if !defined(__cplusplus)
#error "QvxCameraFeed.h is a C++ header; C programs use QvxFeed.h and QvxCameraFeed.dll"
#endif
#include <windows.h>

#include "QvxFeed.h"
#include "qvx_camera_channel.h"

static_assert(QVX_FEED_BGR24 == kBmpPushChannelBgr24 && QVX_FEED_BGRA == kBmpPushChannelBgra &&
                  QVX_FEED_RGB24 == kBmpPushChannelRgb24 && QVX_FEED_RGBA == kBmpPushChannelRgba &&
                  QVX_FEED_GRAY8 == kBmpPushChannelGray8 && QVX_FEED_NV12 == kBmpPushChannelNv12 &&
                  QVX_FEED_I420 == kBmpPushChannelI420 && QVX_FEED_YUY2 == kBmpPushChannelYuy2,
              "the feed's formats are the channel's");
static_assert(QVX_FEED_BOTTOM_UP == kBmpPushChannelFlagBottomUp &&
                  QVX_FEED_WAIT_FOR_HOSTS == kBmpPushChannelFlagLossless,
              "the feed's flags are the channel's");

class CBmpPushCameraFeed {
public:
    CBmpPushCameraFeed()
    {
        InitializeCriticalSection(&m_call);
        m_cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~CBmpPushCameraFeed()
    {
        Close();
        if (m_cancel)
            CloseHandle(m_cancel);
        DeleteCriticalSection(&m_call);
    }
    CBmpPushCameraFeed(const CBmpPushCameraFeed &) = delete;
    CBmpPushCameraFeed &operator=(const CBmpPushCameraFeed &) = delete;

    HRESULT Open(const wchar_t *cameraName, DWORD waitMs = 0)
    {
        Call call(this);
        Teardown();
        if (!m_cancel)
            return E_OUTOFMEMORY;
        wchar_t wakeName[kBmpPushChannelObjectNameMax];
        if (!BmpPushChannelObjectName(cameraName, m_objectName) ||
            !BmpPushChannelObjectName(cameraName, wakeName, BmpPushChannelObject::kWake))
            return E_INVALIDARG;
        if (Cancelled())
            return E_ABORT;
        // Hosts set it when they register; it exists while any side holds it.
        m_wake = CreateEventW(nullptr, FALSE, FALSE, wakeName);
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
                    PassWakeOn();
                return hr;
            }
            const HRESULT waited = WaitForWake(start, waitMs);
            if (waited != S_OK) {
                Teardown();
                return waited == S_FALSE ? QVX_E_CAMERA_NO_HOST : waited;
            }
        }
    }

    HRESULT Send(const void *pixels, int width, int height, int stride, DWORD format, DWORD flags)
    {
        Call call(this);
        const HRESULT usable = Usable();
        if (usable != S_OK)
            return usable;
        if (!BmpPushChannelSendIsValid(pixels, width, height, stride, format, flags, m_slotBytes))
            return E_INVALIDARG;
        BmpPushChannelSlot frame = {};
        frame.width = static_cast<uint32_t>(width);
        frame.height = static_cast<uint32_t>(height);
        frame.format = format;
        frame.stride = static_cast<uint32_t>(BmpPushChannelRowBytes(format, frame.width));
        frame.bytes = static_cast<uint32_t>(BmpPushChannelFrameBytes(format, frame.stride, frame.height));
        const auto *source = static_cast<const uint8_t *>(pixels);
        return Deliver(frame, (flags & QVX_FEED_WAIT_FOR_HOSTS) != 0, [&](uint8_t *slot) {
            BmpPushChannelPackFrame(source, frame.width, frame.height, static_cast<uint64_t>(stride), format,
                                    (flags & QVX_FEED_BOTTOM_UP) != 0, slot);
            return true;
        });
    }

    HRESULT SendBitmap(HBITMAP bitmap, DWORD flags)
    {
        Call call(this);
        const HRESULT usable = Usable();
        if (usable != S_OK)
            return usable;
        if ((flags & ~static_cast<DWORD>(QVX_FEED_WAIT_FOR_HOSTS)) != 0)
            return E_INVALIDARG;  // a bitmap says its own orientation
        BITMAP description = {};
        if (!bitmap || GetObjectW(bitmap, sizeof(description), &description) != sizeof(description))
            return E_INVALIDARG;
        if (description.bmPlanes != 1 || (description.bmBitsPixel != 24 && description.bmBitsPixel != 32) ||
            description.bmWidth < 1)
            return E_INVALIDARG;
        BmpPushChannelSlot frame = {};
        frame.width = static_cast<uint32_t>(description.bmWidth);
        frame.height = static_cast<uint32_t>(description.bmHeight < 0 ? -description.bmHeight : description.bmHeight);
        frame.format = description.bmBitsPixel == 24 ? kBmpPushChannelBgr24 : kBmpPushChannelBgra;
        // DIB rows: a multiple of 4 bytes.
        frame.stride = static_cast<uint32_t>((static_cast<uint64_t>(frame.width) * description.bmBitsPixel + 31) / 32 * 4);
        const uint64_t bytes = BmpPushChannelFrameBytes(frame.format, frame.stride, frame.height);
        if (!BmpPushChannelSizeIsValid(frame.format, frame.width, frame.height) || bytes > m_slotBytes)
            return E_INVALIDARG;
        frame.bytes = static_cast<uint32_t>(bytes);
        return Deliver(frame, (flags & QVX_FEED_WAIT_FOR_HOSTS) != 0, [&](uint8_t *slot) {
            BITMAPINFO info = {};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = static_cast<LONG>(frame.width);
            info.bmiHeader.biHeight = -static_cast<LONG>(frame.height);  // top row first
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = description.bmBitsPixel;
            info.bmiHeader.biCompression = BI_RGB;
            return GetDIBits(m_dc, bitmap, 0, frame.height, slot, &info, DIB_RGB_COLORS) ==
                   static_cast<int>(frame.height);
        });
    }

    // Today's contract of a bitmap push: lossless.
    HRESULT Push(HBITMAP bitmap) { return SendBitmap(bitmap, QVX_FEED_WAIT_FOR_HOSTS); }

    int HostCount()
    {
        Call call(this);
        if (!m_header || !HeaderMatches())
            return 0;
        int count = 0;
        for (uint32_t i = 0; i < kBmpPushChannelHosts; ++i)
            count += HostAlive(i) ? 1 : 0;
        const uint32_t waiting = BmpPushChannelLoad(&m_header->waitingHosts);
        return count + static_cast<int>(waiting < 4096 ? waiting : 4096);  // a corrupt count stays small
    }

    // Any thread: ends a waiting Open or Send, and makes every later call but Close fail.
    void Cancel()
    {
        if (m_cancel)
            SetEvent(m_cancel);
    }

    // Gives the camera up (another producer may then open it) and unmaps the section.
    // Any thread: a call in progress is cancelled first.
    void Close()
    {
        Cancel();
        Call call(this);
        Teardown();
        if (m_cancel)
            ResetEvent(m_cancel);
    }

    bool IsOpen() const { return m_header != nullptr; }

    // The longest a lossless send waits for hosts that are behind, in milliseconds
    // (INFINITE by default: as long as they read).
    void SetWaitLimit(DWORD milliseconds) { m_waitLimitMs = milliseconds; }

private:
    struct Call {
        explicit Call(CBmpPushCameraFeed *feed) : lock(&feed->m_call) { EnterCriticalSection(lock); }
        ~Call() { LeaveCriticalSection(lock); }
        CRITICAL_SECTION *lock;
    };

    static HRESULT LastError()
    {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        return FAILED(hr) ? hr : E_FAIL;
    }

    bool Cancelled() const { return m_cancel && WaitForSingleObject(m_cancel, 0) == WAIT_OBJECT_0; }

    // Another producer waiting in Open for the same camera learns that it is taken.
    void PassWakeOn()
    {
        if (m_wake)
            SetEvent(m_wake);
    }

    // Waits for the wake event or the cancel event, up to waitMs after start. S_OK:
    // woken; S_FALSE: the time is up; E_ABORT: cancelled.
    HRESULT WaitForWake(ULONGLONG start, DWORD waitMs)
    {
        DWORD left = INFINITE;
        if (waitMs != INFINITE) {
            const ULONGLONG spent = GetTickCount64() - start;
            if (spent >= waitMs)
                return S_FALSE;
            left = static_cast<DWORD>(waitMs - spent);
        }
        const HANDLE handles[2] = {m_cancel, m_wake};
        const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, left);
        if (woke == WAIT_OBJECT_0)
            return E_ABORT;
        if (woke == WAIT_OBJECT_0 + 1)
            return S_OK;
        return woke == WAIT_TIMEOUT ? S_FALSE : LastError();
    }

    // One try at the camera's section: S_OK with the camera claimed, QVX_E_CAMERA_NO_HOST
    // (nothing kept), or a failure.
    HRESULT Attach()
    {
        m_section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, m_objectName);
        if (!m_section)
            return QVX_E_CAMERA_NO_HOST;
        if (!BmpPushChannelOwnedByUser(m_section))
            return E_ACCESSDENIED;
        void *view = MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
        MEMORY_BASIC_INFORMATION region = {};
        if (!view || !VirtualQuery(view, &region, sizeof(region))) {
            if (view)
                UnmapViewOfFile(view);
            return E_UNEXPECTED;
        }
        m_header = static_cast<BmpPushChannelHeader *>(view);
        if (BmpPushChannelLoad(&m_header->state) != kBmpPushChannelStateReady) {
            Detach();  // a host is still setting it up, or it is left over from one that is gone
            return QVX_E_CAMERA_NO_HOST;
        }
        m_slotBytes = BmpPushChannelLoad(&m_header->slotBytes);
        if (!BmpPushChannelSlotBytesUsable(m_slotBytes, region.RegionSize) || !HeaderMatches())
            return E_UNEXPECTED;
        if (!AnyHostAlive()) {
            Detach();
            return QVX_E_CAMERA_NO_HOST;
        }
        const uint64_t self = BmpPushChannelOwnIdentity();
        if (self == 0)
            return E_UNEXPECTED;
        for (;;) {
            const uint64_t owner = BmpPushChannelLoad(&m_header->producer);
            if (owner != 0 && m_owner.Alive(owner))
                return QVX_E_CAMERA_BUSY;
            if (BmpPushChannelSwap(&m_header->producer, owner, self))
                break;
        }
        m_claimed = true;
        m_dc = CreateCompatibleDC(nullptr);
        return m_dc ? S_OK : LastError();
    }

    void Detach()
    {
        if (m_header && m_claimed)
            BmpPushChannelSwap(&m_header->producer, BmpPushChannelOwnIdentity(), uint64_t{0});
        m_claimed = false;
        if (m_header)
            UnmapViewOfFile(m_header);
        m_header = nullptr;
        if (m_section)
            CloseHandle(m_section);
        m_section = nullptr;
        m_slotBytes = 0;
        m_owner.Reset();
        for (ChannelProcessWatch &host : m_hosts)
            host.Reset();
    }

    void Teardown()
    {
        Detach();
        if (m_dc)
            DeleteDC(m_dc);
        m_dc = nullptr;
        if (m_wake)
            CloseHandle(m_wake);
        m_wake = nullptr;
    }

    HRESULT Usable()
    {
        if (Cancelled())
            return E_ABORT;
        if (!m_header)
            return E_UNEXPECTED;
        if (!HeaderMatches() || BmpPushChannelLoad(&m_header->producer) != BmpPushChannelOwnIdentity())
            return E_UNEXPECTED;
        return S_OK;
    }

    // Waits as the mode says, then writes the frame into its slot with write(pixels).
    template <typename Write>
    HRESULT Deliver(BmpPushChannelSlot frame, bool lossless, Write write)
    {
        const uint64_t sequence = BmpPushChannelLoad(&m_header->latest) + 1;
        HRESULT result = S_OK;
        if (lossless) {
            result = WaitForHosts(sequence);
            if (FAILED(result))
                return result;
        } else if (!AnyHostAlive()) {
            return QVX_E_CAMERA_HOST_CLOSED;
        }
        const uint32_t index = static_cast<uint32_t>(sequence % kBmpPushChannelSlots);
        BmpPushChannelSlot &slot = m_header->slots[index];
        uint8_t *pixels = reinterpret_cast<uint8_t *>(m_header) + kBmpPushChannelPixelsOffset +
                          static_cast<size_t>(index) * m_slotBytes;
        BmpPushChannelStore(&slot.sequence, uint64_t{0});
        BmpPushChannelStore(&slot.width, frame.width);
        BmpPushChannelStore(&slot.height, frame.height);
        BmpPushChannelStore(&slot.stride, frame.stride);
        BmpPushChannelStore(&slot.format, frame.format);
        BmpPushChannelStore(&slot.bytes, frame.bytes);
        BmpPushChannelStore(&slot.flags, lossless ? kBmpPushChannelFlagLossless : 0u);
        if (!write(pixels))
            return E_INVALIDARG;  // the slot stays marked unwritten; the next send reuses the number
        BmpPushChannelStore(&slot.sequence, sequence);
        BmpPushChannelStore(&m_header->latest, sequence);
        return result;
    }

    // Lossless: waits until no reading host still needs frame sequence - 1. S_OK, S_FALSE
    // (the wait limit passed), QVX_E_CAMERA_HOST_CLOSED (no host within the Open's
    // waitMs), E_ABORT, or the system's error.
    HRESULT WaitForHosts(uint64_t sequence)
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
            HANDLE handles[2 + kBmpPushChannelHosts] = {m_cancel, m_wake};
            DWORD count = 2;
            bool behind = false;
            DWORD soonest = INFINITE;  // until the first of them stops counting as reading
            const DWORD now = GetTickCount();
            for (uint32_t i = 0; i < kBmpPushChannelHosts; ++i) {
                BmpPushChannelHost &host = m_header->hosts[i];
                const uint32_t window = BmpPushChannelActiveWindowMs(BmpPushChannelLoad(&host.periodMs));
                const DWORD since = now - BmpPushChannelLoad(&host.pollTick);
                if (BmpPushChannelLoad(&host.process) == 0 || window == 0 || since > window)
                    continue;
                if (BmpPushChannelLoad(&host.seen) + 1 >= sequence || !HostAlive(i))
                    continue;
                const DWORD left = window - since + 1;
                soonest = left < soonest ? left : soonest;
                behind = true;
                if (m_hosts[i].Handle())  // none for a host in our own process: it ends with us
                    handles[count++] = m_hosts[i].Handle();
            }
            if (!behind)
                return S_OK;
            DWORD timeout = soonest;
            if (m_waitLimitMs != INFINITE) {
                const ULONGLONG spent = GetTickCount64() - start;
                if (spent >= m_waitLimitMs)
                    return S_FALSE;
                const DWORD limitLeft = static_cast<DWORD>(m_waitLimitMs - spent);
                timeout = limitLeft < timeout ? limitLeft : timeout;
            }
            const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, timeout);
            if (woke == WAIT_OBJECT_0)
                return E_ABORT;
            if (woke == WAIT_FAILED)
                return LastError();
        }
    }

    bool HeaderMatches() const
    {
        return BmpPushChannelHeaderMatches(
            BmpPushChannelLoad(&m_header->magic), BmpPushChannelLoad(&m_header->version),
            BmpPushChannelLoad(&m_header->headerBytes), BmpPushChannelLoad(&m_header->slotCount),
            BmpPushChannelLoad(&m_header->slotBytes), BmpPushChannelLoad(&m_header->hostCount), m_slotBytes);
    }

    bool HostAlive(uint32_t i) { return m_hosts[i].Alive(BmpPushChannelLoad(&m_header->hosts[i].process)); }

    bool AnyHostAlive()
    {
        bool any = false;
        for (uint32_t i = 0; i < kBmpPushChannelHosts; ++i)
            any = HostAlive(i) || any;  // every entry, so each cached handle stays current
        return any || BmpPushChannelLoad(&m_header->waitingHosts) != 0;
    }

    CRITICAL_SECTION m_call;  // held by every call but Cancel
    HANDLE m_cancel = nullptr;  // manual reset: set by Cancel and Close
    HANDLE m_wake = nullptr;    // the camera's wake event
    wchar_t m_objectName[kBmpPushChannelObjectNameMax] = {};
    HANDLE m_section = nullptr;
    BmpPushChannelHeader *m_header = nullptr;
    uint32_t m_slotBytes = 0;  // our checked copy of the header's slotBytes
    bool m_claimed = false;
    HDC m_dc = nullptr;
    DWORD m_waitMs = 0;
    DWORD m_waitLimitMs = INFINITE;
    ChannelProcessWatch m_owner;  // a producer that had the camera before us
    ChannelProcessWatch m_hosts[kBmpPushChannelHosts];
};
