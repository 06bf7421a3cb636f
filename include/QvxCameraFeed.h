#pragma once
// Live feed into a camera from another process: the sending side, header-only.
// An application opens a camera by its name and pushes bitmaps; every host process
// that has the camera open (a capture application, two at once if need be) shows
// them. Nothing of this project is linked: the frames travel through a shared-memory
// section that the camera creates (layout in qvx_camera_channel.h). Link gdi32 and
// advapi32.
//
//   #include "QvxCameraFeed.h"
//
//   CBmpPushCameraFeed feed;
//   HRESULT hr = feed.Open(L"My Camera");   // at once: QVX_E_CAMERA_NO_HOST if no host has it open
//   for (int n = 0; SUCCEEDED(hr); ++n) {
//       HBITMAP frame = DrawMyFrame(n);      // 24 or 32 bits per pixel, not selected into a DC
//       hr = feed.Push(frame);               // copies the pixels; waits while a host is behind
//       DeleteObject(frame);
//   }
//   // hr == QVX_E_CAMERA_HOST_CLOSED: the last host closed the camera; Open again later
//
// Open: S_OK; QVX_E_CAMERA_NO_HOST when no host has the camera open (returned at once);
// QVX_E_CAMERA_BUSY when another producer already feeds it (in any process);
// E_INVALIDARG for a null, empty or over-long name (more than 256 UTF-16 units);
// E_ACCESSDENIED when the camera's section belongs to another user; E_UNEXPECTED when
// it is not a camera channel of this version; another failure HRESULT from the system.
//
// Push: the contract of BPS_PushBitmap. The pixels are copied before it returns; the
// bitmap stays the caller's. 24- or 32-bit bitmaps, each side up to 4096 pixels and
// at most 8,294,400 bytes of pixels (1920 x 1080 at 32 bits), else E_INVALIDARG. Frames
// of different sizes may follow each other. While a host that is reading has not yet
// taken the previous frame, Push waits (polling every millisecond), at most the wait
// limit (SetWaitLimit, 1000 ms by default); then it sends the frame all the same and
// returns S_FALSE: that host may miss frames. S_OK: delivered without loss. QVX_E_CAMERA_HOST_CLOSED: no host has
// the camera open any more (closed or crashed); the feed is closed. E_UNEXPECTED: not
// open, or the section was changed by someone else.
//
// Threads: one object is used by one thread at a time. Memory: nothing grows; the
// section has a fixed size (about 25 MB), mapped once per Open.
#if !defined(__cplusplus)
#error "QvxCameraFeed.h is a C++ header"
#endif
#include <windows.h>

#include "qvx_camera_channel.h"

// Result codes of the feed (FACILITY_ITF).
#define QVX_E_CAMERA_NO_HOST MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0A01)      // 0x80040A01
#define QVX_E_CAMERA_BUSY MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0A02)         // 0x80040A02
#define QVX_E_CAMERA_HOST_CLOSED MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0A03)  // 0x80040A03

class CBmpPushCameraFeed {
public:
    CBmpPushCameraFeed() = default;
    ~CBmpPushCameraFeed() { Close(); }
    CBmpPushCameraFeed(const CBmpPushCameraFeed &) = delete;
    CBmpPushCameraFeed &operator=(const CBmpPushCameraFeed &) = delete;

    HRESULT Open(const wchar_t *cameraName)
    {
        Close();
        wchar_t objectName[kBmpPushChannelObjectNameMax];
        if (!BmpPushChannelObjectName(cameraName, objectName))
            return E_INVALIDARG;
        m_section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, objectName);
        if (!m_section)
            return QVX_E_CAMERA_NO_HOST;
        if (!BmpPushChannelOwnedByUser(m_section)) {
            Close();
            return E_ACCESSDENIED;
        }
        void *view = MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
        MEMORY_BASIC_INFORMATION region = {};
        if (!view || !VirtualQuery(view, &region, sizeof(region)) || region.RegionSize < kBmpPushChannelMappingBytes) {
            if (view)
                UnmapViewOfFile(view);
            Close();
            return E_UNEXPECTED;
        }
        m_header = static_cast<BmpPushChannelHeader *>(view);
        if (BmpPushChannelLoad(&m_header->state) != kBmpPushChannelStateReady) {
            Close();  // a host is still setting it up, or it is left over from one that is gone
            return QVX_E_CAMERA_NO_HOST;
        }
        if (!HeaderMatches()) {
            Close();
            return E_UNEXPECTED;
        }
        if (!AnyHostAlive()) {
            Close();
            return QVX_E_CAMERA_NO_HOST;
        }
        const uint64_t self = BmpPushChannelOwnIdentity();
        if (self == 0) {
            Close();
            return E_UNEXPECTED;
        }
        for (;;) {
            const uint64_t owner = BmpPushChannelLoad(&m_header->producer);
            if (owner != 0 && m_owner.Alive(owner)) {
                Close();
                return QVX_E_CAMERA_BUSY;
            }
            if (BmpPushChannelSwap(&m_header->producer, owner, self))
                break;
        }
        m_claimed = true;
        m_dc = CreateCompatibleDC(nullptr);
        if (!m_dc) {
            const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
            Close();
            return FAILED(hr) ? hr : E_FAIL;
        }
        return S_OK;
    }

    HRESULT Push(HBITMAP bitmap)
    {
        if (!m_header)
            return E_UNEXPECTED;
        if (!HeaderMatches() || BmpPushChannelLoad(&m_header->producer) != BmpPushChannelOwnIdentity())
            return E_UNEXPECTED;
        BITMAP description = {};
        if (!bitmap || GetObjectW(bitmap, sizeof(description), &description) != sizeof(description))
            return E_INVALIDARG;
        BmpPushChannelSlot frame = {};
        frame.width = static_cast<uint32_t>(description.bmWidth);
        frame.height = static_cast<uint32_t>(description.bmHeight < 0 ? -description.bmHeight : description.bmHeight);
        frame.bitsPerPixel = description.bmBitsPixel;
        frame.stride = BmpPushChannelStride(frame.width, frame.bitsPerPixel);
        frame.bytes = static_cast<uint32_t>(static_cast<uint64_t>(frame.stride) * frame.height);
        if (description.bmWidth < 1 || description.bmPlanes != 1 ||
            !BmpPushChannelFrameIsValid(frame, kBmpPushChannelMaxFrameBytes))
            return E_INVALIDARG;

        if (!AnyHostAlive()) {
            Close();
            return QVX_E_CAMERA_HOST_CLOSED;
        }
        const uint64_t sequence = BmpPushChannelLoad(&m_header->latest) + 1;
        HRESULT result = S_OK;
        const DWORD start = GetTickCount();
        for (DWORD checked = start; HostsBehind(sequence);) {
            const DWORD now = GetTickCount();
            if (now - start >= m_waitLimitMs) {
                result = S_FALSE;
                break;
            }
            if (now - checked >= 50) {  // a host that went away while we wait
                checked = now;
                if (!AnyHostAlive()) {
                    Close();
                    return QVX_E_CAMERA_HOST_CLOSED;
                }
            }
            Sleep(1);
        }

        BmpPushChannelSlot &slot = m_header->slots[sequence % kBmpPushChannelSlots];
        uint8_t *pixels = reinterpret_cast<uint8_t *>(m_header) + kBmpPushChannelPixelsOffset +
                          static_cast<size_t>(sequence % kBmpPushChannelSlots) * kBmpPushChannelSlotBytes;
        BmpPushChannelStore(&slot.sequence, uint64_t{0});
        BmpPushChannelStore(&slot.width, frame.width);
        BmpPushChannelStore(&slot.height, frame.height);
        BmpPushChannelStore(&slot.stride, frame.stride);
        BmpPushChannelStore(&slot.bitsPerPixel, frame.bitsPerPixel);
        BmpPushChannelStore(&slot.bytes, frame.bytes);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = static_cast<LONG>(frame.width);
        info.bmiHeader.biHeight = -static_cast<LONG>(frame.height);  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = static_cast<WORD>(frame.bitsPerPixel);
        info.bmiHeader.biCompression = BI_RGB;
        if (GetDIBits(m_dc, bitmap, 0, frame.height, pixels, &info, DIB_RGB_COLORS) != static_cast<int>(frame.height))
            return E_INVALIDARG;  // the slot stays marked unwritten; the next push reuses the number
        BmpPushChannelStore(&slot.sequence, sequence);
        BmpPushChannelStore(&m_header->latest, sequence);
        return result;
    }

    // Gives the camera up (another producer may then open it) and unmaps the section.
    void Close()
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
        if (m_dc)
            DeleteDC(m_dc);
        m_dc = nullptr;
        m_owner.Reset();
        for (BmpPushChannelProcessWatch &host : m_hosts)
            host.Reset();
    }

    bool IsOpen() const { return m_header != nullptr; }

    // The longest a Push waits for hosts that are behind, in milliseconds.
    void SetWaitLimit(DWORD milliseconds) { m_waitLimitMs = milliseconds; }

private:
    bool HeaderMatches() const
    {
        return BmpPushChannelHeaderMatches(
            BmpPushChannelLoad(&m_header->magic), BmpPushChannelLoad(&m_header->version),
            BmpPushChannelLoad(&m_header->headerBytes), BmpPushChannelLoad(&m_header->slotCount),
            BmpPushChannelLoad(&m_header->slotBytes), BmpPushChannelLoad(&m_header->hostCount));
    }

    bool HostAlive(uint32_t i)
    {
        return m_hosts[i].Alive(BmpPushChannelLoad(&m_header->hosts[i].process));
    }

    bool AnyHostAlive()
    {
        bool any = false;
        for (uint32_t i = 0; i < kBmpPushChannelHosts; ++i)
            any = HostAlive(i) || any;  // every entry, so each cached handle stays current
        return any;
    }

    // A host that polled recently has not yet taken the frame that `sequence` needs.
    bool HostsBehind(uint64_t sequence)
    {
        const DWORD now = GetTickCount();
        for (uint32_t i = 0; i < kBmpPushChannelHosts; ++i) {
            BmpPushChannelHost &host = m_header->hosts[i];
            if (BmpPushChannelLoad(&host.process) == 0 ||
                now - BmpPushChannelLoad(&host.pollTick) > kBmpPushChannelActiveMs)
                continue;
            if (BmpPushChannelLoad(&host.seen) + kBmpPushChannelLead < sequence && HostAlive(i))
                return true;
        }
        return false;
    }

    HANDLE m_section = nullptr;
    BmpPushChannelHeader *m_header = nullptr;
    bool m_claimed = false;
    HDC m_dc = nullptr;
    DWORD m_waitLimitMs = 1000;
    BmpPushChannelProcessWatch m_owner;  // a producer that had the camera before us
    BmpPushChannelProcessWatch m_hosts[kBmpPushChannelHosts];
};
