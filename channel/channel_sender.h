#pragma once
// The producer's end of a live-feed channel (layout and protocol in
// channel/channel_wire.h): opens a camera by its name, claims it, and writes frames
// into its slots. QvxCameraFeed.dll offers it to every language through the C
// functions of QvxFeed.h; their contract (results, formats, modes) is this class's.
//
// Threads: Open, Send, SendBitmap and Close run one at a time (a second waits for the
// first; the lock is m_call). HostCount, Cancel and Shut may be called from any thread
// at any time and never wait for that lock: HostCount reads the mapping under m_map
// (shared), which Open and Close hold exclusively only while they map or unmap it,
// and keeps its own process watches under m_count. Cancel sets an event that every
// wait of Open and Send watches. Lock order: m_call, then m_map; m_count, then m_map.
//
// Open looks for the camera's channel in the session's Local\ namespace first; when
// none is there (or it has no live host), it joins the Global\ one of that name (a
// Frame-Server camera's), with the user's rights only and after checking its DACL.
//
// Close cancels the call in progress, waits for it, unmaps, and leaves the sender
// ready for another Open. Shut does the same for good: every later Open and Send
// answers E_ABORT, so a call that races it can never start a wait no one will end.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "channel/channel_frame.h"
#include "channel/process_identity.h"

namespace qvx {

struct ChannelHeader;
struct ChannelSlot;

class CChannelSender {
public:
    CChannelSender();
    ~CChannelSender();
    CChannelSender(const CChannelSender &) = delete;
    CChannelSender &operator=(const CChannelSender &) = delete;

    // S_OK; QVX_E_CAMERA_NO_HOST when no host has had the camera open within waitMs
    // (0: answered at once); QVX_E_CAMERA_BUSY; E_INVALIDARG for a bad name;
    // E_ACCESSDENIED when the section belongs to another user; kChannelVersionMismatch
    // (Versions() says both); E_UNEXPECTED for a section that is no channel; E_ABORT.
    // waitMs also bounds a lossless Send's waits for hosts (see Send).
    HRESULT Open(const wchar_t *cameraName, DWORD waitMs = 0);
    // As QvxFeedSend. A lossless send also waits, up to Open's waitMs, for each host
    // that has the camera open but has not started reading. A frame of more bytes than
    // the camera's slot (up to 3840 x 2160) is scaled down here, its aspect kept, to the
    // largest size the slot holds; RGB24 and RGBA then go as BGR24 and BGRA.
    HRESULT Send(const void *pixels, int width, int height, int stride, DWORD format, DWORD flags);
    // A 24- or 32-bit GDI bitmap as Send with its pixels; flags: 0 or lossless.
    HRESULT SendBitmap(HBITMAP bitmap, DWORD flags);
    HRESULT Push(HBITMAP bitmap);  // SendBitmap lossless

    int HostCount();
    void Cancel();
    void Close();
    void Shut();

    bool IsOpen();
    // The longest a lossless send waits for hosts that are behind (INFINITE by default).
    void SetWaitLimit(DWORD milliseconds) { InterlockedExchange(&m_waitLimitMs, static_cast<LONG>(milliseconds)); }
    // Both versions, after Open answered kChannelVersionMismatch.
    ChannelVersions Versions() const { return m_versions; }

private:
    struct Call;
    struct Scaler;
    HRESULT SendScaled(const void *pixels, int width, int height, int stride, DWORD format, DWORD flags);
    template <typename Write>
    HRESULT Deliver(const ChannelSlot &frame, bool lossless, Write write);
    void SignalHosts();
    HRESULT Attach();
    HRESULT AttachTo(bool global);
    // The wake event of the channel we hold: the Global\ one once attached there.
    HANDLE Wake() const { return m_globalWake ? m_globalWake : m_wake; }
    void Detach();
    void Teardown();
    HRESULT Usable();
    bool Cancelled() const;
    HRESULT WaitForWake(ULONGLONG start, DWORD waitMs);
    HRESULT WaitForHosts(uint64_t sequence);
    bool HostAlive(uint32_t i);
    bool AnyHostAlive();

    CRITICAL_SECTION m_call;
    SRWLOCK m_map = SRWLOCK_INIT;    // m_header and m_slotBytes, for HostCount
    SRWLOCK m_count = SRWLOCK_INIT;  // HostCount's watches
    HANDLE m_cancel = nullptr;       // manual reset: set by Cancel, Close and Shut
    volatile LONG m_shut = 0;
    HANDLE m_wake = nullptr;        // the camera's Local\ wake event, made by Open
    HANDLE m_globalWake = nullptr;  // a Frame-Server camera's, while attached to its channel
    wchar_t m_objectName[112] = {};
    wchar_t m_cameraName[256 + 1] = {};  // for the Global\ names
    wchar_t m_frameName[112] = {};  // the base of the hosts' frame event names
    HANDLE m_section = nullptr;
    ChannelHeader *m_header = nullptr;
    uint32_t m_slotBytes = 0;  // our checked copy of the header's slotBytes
    bool m_claimed = false;
    HDC m_dc = nullptr;
    DWORD m_waitMs = 0;
    volatile LONG m_waitLimitMs = static_cast<LONG>(INFINITE);
    ChannelVersions m_versions = {};
    std::unique_ptr<Scaler> m_scaler;  // made at the first frame larger than the slot
    ProcessWatch m_owner;  // a producer that had the camera before us
    ProcessWatch m_hosts[32];
    ProcessWatch m_extraHosts[224];
    ProcessWatch m_countedHosts[32 + 224];  // HostCount's own
    // Since when each entry's host (that identity) has had the camera open without
    // reading, as far as this producer waited for it: each such host holds it back for
    // Open's waitMs in all, not at every send.
    struct Starting {
        uint64_t identity;
        ULONGLONG since;
    } m_starting[32] = {};
};

}  // namespace qvx
