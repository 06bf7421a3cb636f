#pragma once
// The shared-memory layout of a camera's live-feed channel, shared by the sender
// (QvxCameraFeed.h, in the producing application) and the camera's reader
// (pipeline/bmp_push_channel_reader.h, in every host that has the camera open).
//
// One named section per camera, "Local\QvxBmpPushCamera.<hash>.<readable part>",
// created by the first host that opens the camera, owned by its user, with a DACL that
// grants that user only. It holds a header, then kBmpPushChannelSlots pixel slots of
// kBmpPushChannelSlotBytes each: a fixed size, whatever is pushed.
//
// Protocol (all shared fields are read and written with Interlocked operations):
//   - Frames carry sequence numbers 1, 2, 3, ...; frame s lives in slot s % slots.
//     The producer marks the slot's sequence 0, writes the description and the
//     pixels, stores the sequence s, then `latest` = s. A reader copies the slot and
//     keeps the copy only if the slot's sequence was s before and after (a torn
//     copy is dropped).
//   - Processes are named by a 64-bit identity: the process id in the low half, the
//     low 32 bits of its creation time (FILETIME) in the high half, so an id that the
//     system reuses for a new process never passes for the one that ended.
//   - Hosts: each host claims an entry of `hosts` with its process identity, stamps
//     `pollTick` (GetTickCount) whenever it looks for a frame and `seen` with the
//     last frame it took. The producer writes frame s only once every host that
//     polled within kBmpPushChannelActiveMs has taken frame s - kBmpPushChannelLead,
//     so a host that keeps polling gets every frame, in order; a host that stops
//     polling (stopped graph, hung process) stops holding the producer back.
//   - The producer claims `producer` by compare-and-swap; a claim whose process is
//     gone may be taken over. Identities are checked with OpenProcess, GetProcessTimes
//     and a zero-time wait: a crashed producer or host is noticed without any cleanup.
//
// A corrupt or hostile writer can change every shared field at any time. Offsets
// and sizes are therefore never read from the mapping: both sides use the constants
// below, copy a slot's description before checking it (BmpPushChannelFrameIsValid),
// and use only the checked copy.
//
// The first part of this header is platform-free (layout, limits, name mapping,
// checks); the accessors, process identities and the owner check at the end need
// <windows.h>.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kBmpPushChannelMagic = 0x43585651u;  // "QVXC"
constexpr uint32_t kBmpPushChannelVersion = 1;
constexpr uint32_t kBmpPushChannelSlots = 3;
constexpr uint32_t kBmpPushChannelHosts = 8;
// How many frames the producer may run ahead of the slowest active host. One keeps a
// camera that reads at its frame rate at most one frame behind the producer (a frame
// is written as soon as the previous one was taken, and waits for the next tick);
// the spare slots let a reader copy while a late producer overwrites.
constexpr uint32_t kBmpPushChannelLead = 1;
static_assert(kBmpPushChannelLead < kBmpPushChannelSlots, "the lead must leave unread frames intact");
// A host that has not polled for this long no longer holds the producer back.
constexpr uint32_t kBmpPushChannelActiveMs = 500;
// Frame limits: each side at most 4096 pixels, at most 8,294,400 bytes of pixels
// (1920 x 1080 at 32 bits, or 2560 x 1080 at 24 bits).
constexpr uint32_t kBmpPushChannelMaxSide = 4096;
constexpr uint32_t kBmpPushChannelMaxFrameBytes = 1920u * 1080u * 4u;
constexpr uint32_t kBmpPushChannelSlotBytes = (kBmpPushChannelMaxFrameBytes + 4095u) & ~4095u;
// Camera names: 1 to 256 UTF-16 units.
constexpr size_t kBmpPushChannelMaxNameLength = 256;

// Header state.
constexpr uint32_t kBmpPushChannelStateFresh = 0;         // zero pages of a new section
constexpr uint32_t kBmpPushChannelStateInitialising = 1;  // the creating host writes the header
constexpr uint32_t kBmpPushChannelStateReady = 2;

#pragma pack(push, 8)
struct BmpPushChannelHost {
    uint64_t process;   // identity of the host's process; 0: free
    uint64_t seen;      // sequence of the last frame the host took
    uint32_t pollTick;  // GetTickCount at the host's last look for a frame
    uint32_t reserved;
};

struct BmpPushChannelSlot {
    uint64_t sequence;  // the frame held; 0 while it is being written or never written
    uint32_t width;     // pixels
    uint32_t height;    // rows, top row first
    uint32_t stride;    // bytes from one row to the next
    uint32_t bitsPerPixel;  // 24 or 32
    uint32_t bytes;     // stride * height
    uint32_t reserved;
};

struct BmpPushChannelHeader {
    uint32_t magic;        // kBmpPushChannelMagic
    uint32_t version;      // kBmpPushChannelVersion
    uint32_t headerBytes;  // sizeof(BmpPushChannelHeader)
    uint32_t slotCount;    // kBmpPushChannelSlots
    uint32_t slotBytes;    // kBmpPushChannelSlotBytes
    uint32_t hostCount;    // kBmpPushChannelHosts
    uint32_t state;        // kBmpPushChannelState...
    uint32_t reserved;
    uint64_t producer;     // identity of the producer's process; 0: nobody feeds the camera
    uint64_t latest;       // sequence of the newest complete frame; 0: none yet
    BmpPushChannelHost hosts[kBmpPushChannelHosts];
    BmpPushChannelSlot slots[kBmpPushChannelSlots];
};
#pragma pack(pop)

static_assert(sizeof(BmpPushChannelHost) == 24, "host entry layout");
static_assert(sizeof(BmpPushChannelSlot) == 32, "slot description layout");
static_assert(offsetof(BmpPushChannelHeader, producer) == 32 && offsetof(BmpPushChannelHeader, hosts) == 48,
              "header layout");
static_assert(sizeof(BmpPushChannelHeader) == 48 + 24 * kBmpPushChannelHosts + 32 * kBmpPushChannelSlots,
              "header layout");

// Pixels start on the first page after the header.
constexpr uint32_t kBmpPushChannelPixelsOffset = (sizeof(BmpPushChannelHeader) + 4095u) & ~4095u;
constexpr uint32_t kBmpPushChannelMappingBytes =
    kBmpPushChannelPixelsOffset + kBmpPushChannelSlots * kBmpPushChannelSlotBytes;

// The header of a section another party made is usable when it says it has this layout.
inline bool BmpPushChannelHeaderMatches(uint32_t magic, uint32_t version, uint32_t headerBytes, uint32_t slotCount,
                                        uint32_t slotBytes, uint32_t hostCount)
{
    return magic == kBmpPushChannelMagic && version == kBmpPushChannelVersion &&
           headerBytes == sizeof(BmpPushChannelHeader) && slotCount == kBmpPushChannelSlots &&
           slotBytes == kBmpPushChannelSlotBytes && hostCount == kBmpPushChannelHosts;
}

// Bytes of one row: width pixels of bitsPerPixel, rounded up to 4 bytes (DIB rows).
inline uint32_t BmpPushChannelStride(uint32_t width, uint32_t bitsPerPixel)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32 * 4);
}

// A frame description (a copy taken from a slot) that can be used as is: sides within
// 1..kBmpPushChannelMaxSide, 24 or 32 bits, a 4-byte-aligned stride that holds a row,
// bytes == stride * height, and no more than a slot nor than the reader's capacity.
inline bool BmpPushChannelFrameIsValid(const BmpPushChannelSlot &frame, uint32_t capacity)
{
    if (frame.width < 1 || frame.width > kBmpPushChannelMaxSide || frame.height < 1 ||
        frame.height > kBmpPushChannelMaxSide)
        return false;
    if (frame.bitsPerPixel != 24 && frame.bitsPerPixel != 32)
        return false;
    if (frame.stride % 4 != 0 || frame.stride < BmpPushChannelStride(frame.width, frame.bitsPerPixel))
        return false;
    const uint64_t bytes = static_cast<uint64_t>(frame.stride) * frame.height;
    return bytes == frame.bytes && bytes <= kBmpPushChannelMaxFrameBytes && bytes <= capacity;
}

// The frame a host that has taken `seen` should take next when the newest is `latest`:
// seen + 1, or, when that one has already been overwritten, the oldest still held.
// 0 when there is none (nothing newer, or `latest` went backwards, which only a
// corrupt writer does).
inline uint64_t BmpPushChannelNextFrame(uint64_t seen, uint64_t latest)
{
    if (latest <= seen)
        return 0;
    const uint64_t oldestHeld = latest >= kBmpPushChannelSlots ? latest - (kBmpPushChannelSlots - 1) : 1;
    return seen + 1 >= oldestHeld ? seen + 1 : oldestHeld;
}

// The section name of a camera. Names may hold any character, objects' names no
// backslash, and a length bound: the name becomes "Local\QvxBmpPushCamera.", 16 hex
// digits of its 64-bit FNV-1a hash (over the UTF-16 units, case-sensitive), ".", and up
// to 32 of its characters with everything but ASCII letters and digits as '_' (only
// for people who look at object lists). Writes at most kBmpPushChannelObjectNameMax
// units with the terminating zero; false for a null, empty or too long name.
constexpr size_t kBmpPushChannelObjectNameMax = 96;
inline bool BmpPushChannelObjectName(const wchar_t *name, wchar_t (&out)[kBmpPushChannelObjectNameMax])
{
    if (!name)
        return false;
    size_t length = 0;
    while (length <= kBmpPushChannelMaxNameLength && name[length])
        ++length;
    if (length == 0 || length > kBmpPushChannelMaxNameLength)
        return false;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; ++i) {
        const uint16_t unit = static_cast<uint16_t>(name[i]);
        hash = (hash ^ (unit & 0xff)) * 0x100000001b3ull;
        hash = (hash ^ (unit >> 8)) * 0x100000001b3ull;
    }
    const wchar_t prefix[] = L"Local\\QvxBmpPushCamera.";
    size_t at = 0;
    for (const wchar_t *p = prefix; *p; ++p)
        out[at++] = *p;
    for (int shift = 60; shift >= 0; shift -= 4)
        out[at++] = L"0123456789abcdef"[(hash >> shift) & 0xf];
    out[at++] = L'.';
    for (size_t i = 0; i < length && i < 32; ++i) {
        const wchar_t c = name[i];
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
        out[at++] = plain ? c : L'_';
    }
    out[at] = 0;
    return true;
}

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>

// Shared fields are touched only through these: every access is one atomic, fully
// fenced operation, which also orders the plain pixel copies around it.
inline uint32_t BmpPushChannelLoad(const uint32_t *field)
{
    return static_cast<uint32_t>(
        InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(const_cast<uint32_t *>(field)), 0, 0));
}
inline void BmpPushChannelStore(uint32_t *field, uint32_t value)
{
    InterlockedExchange(reinterpret_cast<volatile LONG *>(field), static_cast<LONG>(value));
}
inline bool BmpPushChannelSwap(uint32_t *field, uint32_t expected, uint32_t desired)
{
    return static_cast<uint32_t>(InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(field),
                                                            static_cast<LONG>(desired),
                                                            static_cast<LONG>(expected))) == expected;
}
inline uint64_t BmpPushChannelLoad(const uint64_t *field)
{
    return static_cast<uint64_t>(
        InterlockedCompareExchange64(reinterpret_cast<volatile LONGLONG *>(const_cast<uint64_t *>(field)), 0, 0));
}
inline void BmpPushChannelStore(uint64_t *field, uint64_t value)
{
    volatile LONGLONG *target = reinterpret_cast<volatile LONGLONG *>(field);
    LONGLONG seen = InterlockedCompareExchange64(target, 0, 0);
    for (;;) {
        const LONGLONG was = InterlockedCompareExchange64(target, static_cast<LONGLONG>(value), seen);
        if (was == seen)
            return;
        seen = was;
    }
}

// A copy of a slot's description, field by field.
inline BmpPushChannelSlot BmpPushChannelReadSlot(const BmpPushChannelSlot &slot)
{
    BmpPushChannelSlot copy = {};
    copy.width = BmpPushChannelLoad(&slot.width);
    copy.height = BmpPushChannelLoad(&slot.height);
    copy.stride = BmpPushChannelLoad(&slot.stride);
    copy.bitsPerPixel = BmpPushChannelLoad(&slot.bitsPerPixel);
    copy.bytes = BmpPushChannelLoad(&slot.bytes);
    return copy;
}

// The identity of a process (see the protocol above); 0 when its times cannot be read.
inline uint64_t BmpPushChannelIdentity(HANDLE process, DWORD pid)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return static_cast<uint64_t>(created.dwLowDateTime) << 32 | pid;
}

inline uint64_t BmpPushChannelOwnIdentity()
{
    static const uint64_t own = BmpPushChannelIdentity(GetCurrentProcess(), GetCurrentProcessId());
    return own;
}

// Tells whether the process of an identity still runs. It keeps the process it opened
// last, so asking again about the same one costs one zero-time wait.
class BmpPushChannelProcessWatch {
public:
    BmpPushChannelProcessWatch() = default;
    ~BmpPushChannelProcessWatch() { Reset(); }
    BmpPushChannelProcessWatch(const BmpPushChannelProcessWatch &) = delete;
    BmpPushChannelProcessWatch &operator=(const BmpPushChannelProcessWatch &) = delete;

    bool Alive(uint64_t identity)
    {
        if (identity == 0)
            return false;
        if (identity == BmpPushChannelOwnIdentity())
            return true;
        if (identity != m_identity) {
            Reset();
            m_identity = identity;
            const DWORD pid = static_cast<DWORD>(identity & 0xffffffffu);
            m_process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            // Another process that now has the id is not the one that claimed.
            m_matches = m_process && BmpPushChannelIdentity(m_process, pid) == identity;
        }
        // A process that cannot be opened has ended (or is not ours to look at).
        return m_matches && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
    }

    void Reset()
    {
        if (m_process)
            CloseHandle(m_process);
        m_process = nullptr;
        m_identity = 0;
        m_matches = false;
    }

private:
    uint64_t m_identity = 0;
    HANDLE m_process = nullptr;
    bool m_matches = false;
};

// Whether the section (or any object; the handle needs READ_CONTROL) is owned by the
// user of this process. A section of the camera's name that another user made first is
// not joined: the camera's frames would go to, or come from, that user. The camera
// sets its user as the owner explicitly. Links advapi32.
inline bool BmpPushChannelOwnedByUser(HANDLE object)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = false;
    HANDLE token = nullptr;
    if (owner && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        union {
            TOKEN_USER user;
            BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        } buffer;
        DWORD size = 0;
        same = GetTokenInformation(token, TokenUser, &buffer, sizeof(buffer), &size) &&
               EqualSid(owner, buffer.user.User.Sid);
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return same;
}

inline bool BmpPushChannelSwap(uint64_t *field, uint64_t expected, uint64_t desired)
{
    return static_cast<uint64_t>(InterlockedCompareExchange64(reinterpret_cast<volatile LONGLONG *>(field),
                                                              static_cast<LONGLONG>(desired),
                                                              static_cast<LONGLONG>(expected))) == expected;
}
#endif
