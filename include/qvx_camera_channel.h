#pragma once
// The shared-memory layout of a camera's live-feed channel, shared by the sender
// (QvxCameraFeed.h, in the producing application; QvxCameraFeed.dll wraps it) and the
// camera's reader (channel/channel_reader.h, in every host that has the
// camera open).
//
// Objects, per camera (<id> = 16 hex digits of the name's hash, "." and a readable part):
//   - "Local\QvxBmpPushCamera.<id>": the section, created by the first host that opens
//     the camera, owned by its user, with a DACL that grants that user only. It holds a
//     header page, then kBmpPushChannelSlots pixel slots of slotBytes each. slotBytes is
//     chosen by the creating host from the camera's largest frame (4 bytes a pixel,
//     rounded up to a page); whoever joins reads it once, checks it against the size of
//     its own view of the section, and from then on uses its own copy.
//   - "Local\QvxBmpPushCameraWake.<id>": an auto-reset event that hosts set whenever the
//     producer may have something to do: a host registered or left, took a frame.
//     Whoever wakes from it looks at the section again; a wake-up is never a message.
//   - "Local\QvxBmpPushCameraLock.<id>": a mutex held while a host creates or joins the
//     section and writes the header, so a joining host never sees a half-written one.
//
// Protocol (all shared fields are read and written with Interlocked operations):
//   - Frames carry sequence numbers 1, 2, 3, ...; frame s lives in slot s % slots.
//     The producer marks the slot's sequence 0, writes the description and the
//     pixels (packed: rows of exactly BmpPushChannelRowBytes, top row first, planes one
//     after the other), stores the sequence s, then `latest` = s. A reader copies the
//     slot and keeps the copy only if the slot's sequence was s before and after (a
//     torn copy is dropped).
//   - Two modes, chosen per frame by the slot's flags. Newest first (the default): the
//     producer never waits, and a host takes the newest frame each time it looks.
//     Lossless (kBmpPushChannelFlagLossless): the producer writes frame s only once
//     every reading host has taken frame s - 1, and a host takes the frame after the one
//     it took last, so every reading host gets every frame, in order.
//   - Processes are named by a 64-bit identity: the process id in the low half, the
//     low 32 bits of its creation time (FILETIME) in the high half, so an id that the
//     system reuses for a new process never passes for the one that ended.
//   - Hosts: each host claims an entry of `hosts` with its process identity, publishes
//     its frame period, stamps `pollTick` (GetTickCount) whenever it looks for a frame
//     and `seen` with the last frame it took. A host is reading while its last look is
//     no older than BmpPushChannelActiveWindowMs of its period (two periods and 500 ms),
//     so a camera of any rate holds a lossless producer back and a stopped graph or a
//     hung process stops doing so. A host that finds every entry taken still reads (it
//     gets the newest frames), counts itself in `waitingHosts`, and takes the first
//     entry that frees.
//   - The producer claims `producer` by compare-and-swap; a claim whose process is
//     gone may be taken over. Identities are checked with OpenProcess, GetProcessTimes
//     and a zero-time wait: a crashed producer or host is noticed without any cleanup.
//     The producer waits on the wake event, on its cancel event and on the processes of
//     the hosts it waits for, never by polling.
//
// A corrupt or hostile writer can change every shared field at any time. Offsets
// and sizes are therefore never taken from the mapping as they stand: both sides use
// the constants below and their own checked copy of slotBytes, copy a slot's
// description before checking it (BmpPushChannelFrameIsValid), and use only the checked copy.
//
// The first part of this header is platform-free (layout, limits, formats, checks,
// the packing copy); the name mapping, the accessors, process identities and the owner
// check at the end need <windows.h>.
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint32_t kBmpPushChannelMagic = 0x43585651u;  // "QVXC"
constexpr uint32_t kBmpPushChannelVersion = 2;
constexpr uint32_t kBmpPushChannelSlots = 3;
// Hosts that hold an entry at once; more may read (see waitingHosts).
constexpr uint32_t kBmpPushChannelHosts = 32;
// Frame limits: each side at most 4096 pixels and at most 3840 x 2160 pixels in all.
constexpr uint32_t kBmpPushChannelMaxSide = 4096;
constexpr uint32_t kBmpPushChannelMaxPixels = 3840u * 2160u;
// A slot holds the largest frame at 4 bytes a pixel; a frame of more bytes than its
// camera's slot is refused.
constexpr uint32_t kBmpPushChannelMaxSlotBytes = (kBmpPushChannelMaxPixels * 4u + 4095u) & ~4095u;
// Camera names: 1 to 256 UTF-16 units.
constexpr size_t kBmpPushChannelMaxNameLength = 256;

// Pixel formats of a frame (the same numbers as QVX_FEED_* in QvxFeed.h).
constexpr uint32_t kBmpPushChannelBgr24 = 1;  // B, G, R
constexpr uint32_t kBmpPushChannelBgra = 2;   // B, G, R, A (or unused)
constexpr uint32_t kBmpPushChannelRgb24 = 3;  // R, G, B
constexpr uint32_t kBmpPushChannelRgba = 4;   // R, G, B, A
constexpr uint32_t kBmpPushChannelGray8 = 5;  // one level a pixel
constexpr uint32_t kBmpPushChannelNv12 = 6;   // Y plane, then interleaved U, V at half size
constexpr uint32_t kBmpPushChannelI420 = 7;   // Y plane, U plane, V plane; chroma at half size
constexpr uint32_t kBmpPushChannelYuy2 = 8;   // Y0 U Y1 V for each pair of pixels
// Flags of a send: the first is the caller's only, the second is also kept in the slot.
constexpr uint32_t kBmpPushChannelFlagBottomUp = 1;
constexpr uint32_t kBmpPushChannelFlagLossless = 2;

// Header state.
constexpr uint32_t kBmpPushChannelStateFresh = 0;         // zero pages of a new section
constexpr uint32_t kBmpPushChannelStateInitialising = 1;  // the creating host writes the header
constexpr uint32_t kBmpPushChannelStateReady = 2;

#pragma pack(push, 8)
struct BmpPushChannelHost {
    uint64_t process;   // identity of the host's process; 0: free
    uint64_t seen;      // sequence of the last frame the host took
    uint32_t pollTick;  // GetTickCount at the host's last look for a frame
    uint32_t periodMs;  // the host's frame period; 0: it has not looked yet
};

struct BmpPushChannelSlot {
    uint64_t sequence;  // the frame held; 0 while it is being written or never written
    uint32_t width;     // pixels
    uint32_t height;    // rows, top row first
    uint32_t stride;    // bytes from one row of the first plane to the next
    uint32_t format;    // kBmpPushChannel{Bgr24,...}
    uint32_t bytes;     // BmpPushChannelFrameBytes(format, stride, height)
    uint32_t flags;     // kBmpPushChannelFlagLossless or 0
};

struct BmpPushChannelHeader {
    uint32_t magic;        // kBmpPushChannelMagic
    uint32_t version;      // kBmpPushChannelVersion
    uint32_t headerBytes;  // sizeof(BmpPushChannelHeader)
    uint32_t slotCount;    // kBmpPushChannelSlots
    uint32_t slotBytes;    // bytes of one slot, a multiple of 4096, at most kBmpPushChannelMaxSlotBytes
    uint32_t hostCount;    // kBmpPushChannelHosts
    uint32_t state;        // kBmpPushChannelState...
    uint32_t waitingHosts; // hosts that read without an entry (every entry was taken)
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

// The slot size a camera of this largest frame makes its section with: 4 bytes a
// pixel (every format fits), a page at least, at most the largest frame's.
inline uint32_t BmpPushChannelSlotBytesFor(uint32_t width, uint32_t height)
{
    uint64_t bytes = static_cast<uint64_t>(width) * height * 4u;
    if (bytes > kBmpPushChannelMaxSlotBytes)
        bytes = kBmpPushChannelMaxSlotBytes;
    bytes = (bytes + 4095u) & ~uint64_t{4095u};
    return bytes ? static_cast<uint32_t>(bytes) : 4096u;
}

// The bytes a section of that slot size spans.
inline uint64_t BmpPushChannelMappingBytes(uint32_t slotBytes)
{
    return kBmpPushChannelPixelsOffset + static_cast<uint64_t>(kBmpPushChannelSlots) * slotBytes;
}

// Whether a slot size read from a section may be used with a view of viewBytes.
inline bool BmpPushChannelSlotBytesUsable(uint32_t slotBytes, uint64_t viewBytes)
{
    return slotBytes >= 4096u && slotBytes % 4096u == 0 && slotBytes <= kBmpPushChannelMaxSlotBytes &&
           BmpPushChannelMappingBytes(slotBytes) <= viewBytes;
}

// The header of a section another party made is usable when it says it has this
// layout and the slot size we took from it at the start.
inline bool BmpPushChannelHeaderMatches(uint32_t magic, uint32_t version, uint32_t headerBytes, uint32_t slotCount,
                                        uint32_t slotBytes, uint32_t hostCount, uint32_t ownSlotBytes)
{
    return magic == kBmpPushChannelMagic && version == kBmpPushChannelVersion &&
           headerBytes == sizeof(BmpPushChannelHeader) && slotCount == kBmpPushChannelSlots &&
           slotBytes == ownSlotBytes && hostCount == kBmpPushChannelHosts;
}

// Bytes of one pixel of a packed format, or of one Y sample (1) for the planar ones
// and of one pixel (2) for YUY2; 0 for an unknown format.
inline uint32_t BmpPushChannelBytesPerPixel(uint32_t format)
{
    switch (format) {
    case kBmpPushChannelBgr24:
    case kBmpPushChannelRgb24:
        return 3;
    case kBmpPushChannelBgra:
    case kBmpPushChannelRgba:
        return 4;
    case kBmpPushChannelGray8:
    case kBmpPushChannelNv12:
    case kBmpPushChannelI420:
        return 1;
    case kBmpPushChannelYuy2:
        return 2;
    default:
        return 0;
    }
}

inline bool BmpPushChannelIsPlanar(uint32_t format)
{
    return format == kBmpPushChannelNv12 || format == kBmpPushChannelI420;
}

// The smallest row (of the first plane) of a frame: width pixels, no padding.
inline uint64_t BmpPushChannelRowBytes(uint32_t format, uint32_t width)
{
    return static_cast<uint64_t>(width) * BmpPushChannelBytesPerPixel(format);
}

// Bytes of a frame whose first plane's rows are stride apart: for NV12 the interleaved
// chroma rows are stride apart too, for I420 each chroma plane's rows stride / 2.
inline uint64_t BmpPushChannelFrameBytes(uint32_t format, uint64_t stride, uint32_t height)
{
    const uint64_t plane = stride * height;
    if (format == kBmpPushChannelNv12)
        return plane + stride * (height / 2);
    if (format == kBmpPushChannelI420)
        return plane + 2 * (stride / 2) * (height / 2);
    return plane;
}

// Whether a frame's sides suit its format: each 1..kBmpPushChannelMaxSide, at most
// kBmpPushChannelMaxPixels in all, an even width for NV12, I420 and YUY2 and an even
// height for NV12 and I420.
inline bool BmpPushChannelSizeIsValid(uint32_t format, uint32_t width, uint32_t height)
{
    if (BmpPushChannelBytesPerPixel(format) == 0)
        return false;
    if (width < 1 || width > kBmpPushChannelMaxSide || height < 1 || height > kBmpPushChannelMaxSide ||
        static_cast<uint64_t>(width) * height > kBmpPushChannelMaxPixels)
        return false;
    const bool evenWidth = BmpPushChannelIsPlanar(format) || format == kBmpPushChannelYuy2;
    if (evenWidth && width % 2 != 0)
        return false;
    return !BmpPushChannelIsPlanar(format) || height % 2 == 0;
}

// The checks of a send, before anything is written: a known format and no unknown
// flag, sides as BmpPushChannelSizeIsValid says, pixels given, a stride that holds a
// row (even for the planar formats, whose chroma rows are half of it), and a packed
// frame that fits the camera's slot. True when the frame may be sent.
inline bool BmpPushChannelSendIsValid(const void *pixels, int64_t width, int64_t height, int64_t stride,
                                      uint32_t format, uint32_t flags, uint32_t slotBytes)
{
    if (!pixels || (flags & ~(kBmpPushChannelFlagBottomUp | kBmpPushChannelFlagLossless)) != 0)
        return false;
    if (width < 1 || height < 1 || width > kBmpPushChannelMaxSide || height > kBmpPushChannelMaxSide)
        return false;
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    if (!BmpPushChannelSizeIsValid(format, w, h))
        return false;
    const uint64_t row = BmpPushChannelRowBytes(format, w);
    if (stride < 0 || static_cast<uint64_t>(stride) < row || stride > 0x7fffffff)
        return false;
    if (BmpPushChannelIsPlanar(format) && stride % 2 != 0)
        return false;
    return BmpPushChannelFrameBytes(format, row, h) <= slotBytes;
}

// A frame description (a copy taken from a slot) that can be used as is: a known
// format, sides as BmpPushChannelSizeIsValid says, a stride that holds a row (even for
// the planar formats), bytes == BmpPushChannelFrameBytes, and no more than the slot
// nor than the reader's capacity.
inline bool BmpPushChannelFrameIsValid(const BmpPushChannelSlot &frame, uint32_t slotBytes, uint32_t capacity)
{
    if (!BmpPushChannelSizeIsValid(frame.format, frame.width, frame.height))
        return false;
    if (frame.stride < BmpPushChannelRowBytes(frame.format, frame.width))
        return false;
    if (BmpPushChannelIsPlanar(frame.format) && frame.stride % 2 != 0)
        return false;
    const uint64_t bytes = BmpPushChannelFrameBytes(frame.format, frame.stride, frame.height);
    return bytes == frame.bytes && bytes <= slotBytes && bytes <= capacity;
}

// Where the planes of a frame start and how far apart their rows are; the planes a
// format lacks are 0. For the planar formats, the chroma rows are height / 2.
struct BmpPushChannelPlanes {
    uint64_t offset[3];
    uint64_t stride[3];
};
inline BmpPushChannelPlanes BmpPushChannelPlaneLayout(uint32_t format, uint64_t stride, uint32_t height)
{
    BmpPushChannelPlanes planes = {{0, 0, 0}, {stride, 0, 0}};
    if (format == kBmpPushChannelNv12) {
        planes.offset[1] = stride * height;
        planes.stride[1] = stride;
    } else if (format == kBmpPushChannelI420) {
        planes.offset[1] = stride * height;
        planes.stride[1] = stride / 2;
        planes.offset[2] = planes.offset[1] + (stride / 2) * (height / 2);
        planes.stride[2] = stride / 2;
    }
    return planes;
}

// Copies a checked send (BmpPushChannelSendIsValid) into a slot's pixels, packed: rows
// of BmpPushChannelRowBytes, top row first (each plane turned over when the source
// is bottom-up). Returns the packed stride.
inline uint32_t BmpPushChannelPackFrame(const uint8_t *source, uint32_t width, uint32_t height, uint64_t stride,
                                        uint32_t format, bool bottomUp, uint8_t *slot)
{
    const uint64_t row = BmpPushChannelRowBytes(format, width);
    const BmpPushChannelPlanes from = BmpPushChannelPlaneLayout(format, stride, height);
    const BmpPushChannelPlanes to = BmpPushChannelPlaneLayout(format, row, height);
    for (int plane = 0; plane < 3; ++plane) {
        if (plane > 0 && from.stride[plane] == 0)
            break;
        const uint32_t rows = plane == 0 ? height : height / 2;
        const uint64_t bytes = plane == 0 || format == kBmpPushChannelNv12 ? row : row / 2;
        for (uint32_t y = 0; y < rows; ++y) {
            const uint32_t fromRow = bottomUp ? rows - 1 - y : y;
            std::memcpy(slot + to.offset[plane] + y * to.stride[plane],
                        source + from.offset[plane] + fromRow * from.stride[plane], static_cast<size_t>(bytes));
        }
    }
    return static_cast<uint32_t>(row);
}

// How long after its last look a host of that frame period still counts as reading:
// two periods (at most 10 s each) and 500 ms; 0 for a host that has not looked yet.
inline uint32_t BmpPushChannelActiveWindowMs(uint32_t periodMs)
{
    if (periodMs == 0)
        return 0;
    return 2 * (periodMs < 10000 ? periodMs : 10000) + 500;
}

// The frame a host that has taken `seen` should take next when the newest is
// `latest`, and the frame after `seen` is held and was sent lossless (`nextLossless`):
// that one, else the newest. 0 when there is none (nothing newer, or `latest` went
// backwards, which only a corrupt writer does).
inline uint64_t BmpPushChannelNextFrame(uint64_t seen, uint64_t latest, bool nextLossless)
{
    if (latest <= seen)
        return 0;
    return nextLossless ? seen + 1 : latest;
}

#if defined(_WIN32)
#include <windows.h>
#include <aclapi.h>

// The case-blind form of a name unit, the one rule for names everywhere (the camera
// list, bmppush and the feed): its simple lower case by the system's invariant table,
// so "KÄMERA" and "kämera" are one camera. ASCII folds as it always did, so the
// objects of an ASCII name keep their names.
inline uint16_t BmpPushChannelFoldUnit(uint16_t unit)
{
    if (unit < 0x80)
        return unit >= 'A' && unit <= 'Z' ? static_cast<uint16_t>(unit + ('a' - 'A')) : unit;
    const wchar_t in = static_cast<wchar_t>(unit);
    wchar_t out = in;
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1)
        return unit;
    return static_cast<uint16_t>(out);
}

// The object names of a camera. Names may hold any character, objects' names no
// backslash, and a length bound: the name becomes the prefix, 16 hex digits of its
// 64-bit FNV-1a hash (over the UTF-16 units, each folded, so "Cam" and "CAM" are
// one camera), ".", and up to 32 of its characters, folded, with
// everything but ASCII letters and digits as '_' (only for people who look at object
// lists). Writes at most kBmpPushChannelObjectNameMax units with the terminating zero;
// false for a null, empty or too long name.
constexpr size_t kBmpPushChannelObjectNameMax = 112;
enum class BmpPushChannelObject { kSection, kWake, kLock };
inline bool BmpPushChannelObjectName(const wchar_t *name, wchar_t (&out)[kBmpPushChannelObjectNameMax],
                                     BmpPushChannelObject object = BmpPushChannelObject::kSection)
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
        const uint16_t unit = BmpPushChannelFoldUnit(static_cast<uint16_t>(name[i]));
        hash = (hash ^ (unit & 0xff)) * 0x100000001b3ull;
        hash = (hash ^ (unit >> 8)) * 0x100000001b3ull;
    }
    const wchar_t *prefix = object == BmpPushChannelObject::kWake   ? L"Local\\QvxBmpPushCameraWake."
                            : object == BmpPushChannelObject::kLock ? L"Local\\QvxBmpPushCameraLock."
                                                                    : L"Local\\QvxBmpPushCamera.";
    size_t at = 0;
    for (const wchar_t *p = prefix; *p; ++p)
        out[at++] = *p;
    for (int shift = 60; shift >= 0; shift -= 4)
        out[at++] = L"0123456789abcdef"[(hash >> shift) & 0xf];
    out[at++] = L'.';
    for (size_t i = 0; i < length && i < 32; ++i) {
        const wchar_t c = static_cast<wchar_t>(BmpPushChannelFoldUnit(static_cast<uint16_t>(name[i])));
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
        out[at++] = plain ? c : L'_';
    }
    out[at] = 0;
    return true;
}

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
    copy.format = BmpPushChannelLoad(&slot.format);
    copy.bytes = BmpPushChannelLoad(&slot.bytes);
    copy.flags = BmpPushChannelLoad(&slot.flags);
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
class ChannelProcessWatch {
public:
    ChannelProcessWatch() = default;
    ~ChannelProcessWatch() { Reset(); }
    ChannelProcessWatch(const ChannelProcessWatch &) = delete;
    ChannelProcessWatch &operator=(const ChannelProcessWatch &) = delete;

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

    // The process handle of the identity asked about last (null when it could not be
    // opened or is not that process), to wait on.
    HANDLE Handle() const { return m_matches ? m_process : nullptr; }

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
