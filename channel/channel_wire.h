#pragma once
// The shared-memory layout of a camera's live-feed channel: the wire between the
// sender (channel/channel_sender.h, inside QvxCameraFeed.dll) and the camera's reader
// (channel/channel_reader.h, in every host that has the camera open). Private to the
// channel library and its tests: programs reach the channel only through the DLL's C
// functions, so a new layout needs a new DLL, never a recompiled program.
//
// Objects, per camera (<id> = 16 hex digits of the name's hash, "." and a readable part):
//   - "Local\QvxCameraChannel.<id>": the section, created by the first host that opens
//     the camera, owned by its user, with a DACL that grants that user only. It holds a
//     header page, then kChannelSlots pixel slots of slotBytes each. slotBytes is
//     chosen by the creating host from the camera's largest frame (4 bytes a pixel,
//     rounded up to a page); whoever joins reads it once, checks it against the size of
//     its own view of the section, and from then on uses its own copy.
//   - "Local\QvxCameraChannelWake.<id>": an auto-reset event that hosts set whenever the
//     producer may have something to do: a host registered or left, looked for the
//     first time, took a frame. Whoever wakes from it looks at the section again; a
//     wake-up is never a message. Whoever creates it (host or producer) gives it the
//     section's security: the user only.
//   - "Local\QvxCameraChannelFrame.<id>.<n>": an auto-reset event per host entry n
//     (0-based, decimal), made by the host that holds the entry, with the section's
//     security; the producer sets each registered host's after it publishes a frame, so
//     a host waits for the next frame instead of looking again and again. Each host
//     has its own because an auto-reset event wakes one waiter only.
//   - "Local\QvxCameraChannelLock.<id>": a mutex held while a host creates or joins the
//     section and writes the header, so a joining host never sees a half-written one.
// A camera meant for Windows 11's Frame Server has the same three under "Global\"
// instead, created by its media source with the security of
// channel/service_channel_security.h; a producer looks under "Local\" first, then there.
//
// Versions. `version` holds major << 16 | minor. Peers of one major version share the
// whole layout below, reserved words included; a minor version may give meaning to
// reserved words (which older peers leave at 0 and ignore), never change a field that
// exists. A reader and a sender of the same major version therefore work together
// whatever their minor versions; another major version (or another magic, header
// size, slot count or host count) is refused with kChannelVersionMismatch, and both
// sides' versions are told (ChannelVersions).
//
// Protocol (all shared fields are read and written with Interlocked operations):
//   - Frames carry sequence numbers 1, 2, 3, ...; frame s lives in slot s % slots.
//     The producer marks the slot's sequence 0, writes the description and the
//     pixels (packed: rows of exactly ChannelRowBytes, top row first, planes one
//     after the other), stores the sequence s, then `latest` = s. A reader copies the
//     slot and keeps the copy only if the slot's sequence was s before and after (a
//     torn copy is dropped).
//   - Two modes, chosen per frame by the slot's flags. Newest first (the default): the
//     producer never waits, and a host takes the newest frame each time it looks.
//     Lossless (kChannelFlagLossless): the producer writes frame s only once every
//     host with an entry has taken frame s - 1, and a host takes the frame after the
//     one it took last, so every such host gets every frame, in order. A host that has
//     an entry but has not looked yet (periodMs 0: its camera is open, its stream not
//     yet started) holds the producer back too, up to the producer's own wait for
//     hosts; one that reads holds it back while its last look is no older than
//     ChannelActiveWindowMs of its period (two periods and 500 ms), so a stopped graph
//     or a hung process stops doing so.
//   - Processes are named by a 64-bit identity: the process id in the low half, the
//     low 32 bits of its creation time (FILETIME) in the high half, so an id that the
//     system reuses for a new process never passes for the one that ended.
//   - A host starts at the newest frame: what was sent before it came is not shown,
//     except a lossless newest frame that no host has taken yet (`taken` < `latest`):
//     that one was sent for the hosts to come, e.g. while the only host that had the
//     camera open closed it unread, and the new host shows it first.
//   - Hosts: each host claims an entry of `hosts` with its process identity, publishes
//     its frame period, stamps `pollTick` (GetTickCount) whenever it looks for a frame
//     and `seen` with the last frame it took. A host that finds every entry taken
//     claims a word of `extraHosts` instead: it reads the newest frames, counts as a
//     host, and takes the first entry that frees. Every counted host, entry or extra,
//     carries its identity, so a host that dies stops counting. A host that finds no
//     place at all still reads the newest frames but is not counted.
//   - The producer claims `producer` by compare-and-swap; a claim whose process is
//     gone may be taken over. Identities are checked with OpenProcess, GetProcessTimes
//     and a zero-time wait: a crashed producer or host is noticed without any cleanup.
//     The producer waits on the wake event, on its cancel event and on the processes of
//     the hosts it waits for, never by polling.
//
// A corrupt or hostile writer can change every shared field at any time. Offsets
// and sizes are therefore never taken from the mapping as they stand: both sides use
// the constants below and their own checked copy of slotBytes, copy a slot's
// description before checking it (ChannelSlotIsValid), and use only the checked copy.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel/channel_frame.h"
#include "platform/fold_case.h"

namespace qvx {

constexpr uint32_t kChannelMagic = 0x43585651u;  // "QVXC"
constexpr uint16_t kChannelVersionMajor = 3;
constexpr uint16_t kChannelVersionMinor = 1;  // 1: frame events
constexpr uint32_t kChannelVersion = uint32_t{kChannelVersionMajor} << 16 | kChannelVersionMinor;
constexpr uint32_t kChannelSlots = 3;
// Hosts that hold a full entry at once, and hosts beyond them that are still counted.
constexpr uint32_t kChannelHosts = 32;
constexpr uint32_t kChannelExtraHosts = 224;
// Frame limits: each side at most 4096 pixels and at most 3840 x 2160 pixels in all.
constexpr uint32_t kChannelMaxSide = 4096;
constexpr uint32_t kChannelMaxPixels = 3840u * 2160u;
// A slot holds the largest frame at 4 bytes a pixel; a frame of more bytes than its
// camera's slot is refused.
constexpr uint32_t kChannelMaxSlotBytes = (kChannelMaxPixels * 4u + 4095u) & ~4095u;
// Camera names: 1 to 256 UTF-16 units.
constexpr size_t kChannelMaxNameLength = 256;

// Flags of a send: the first is the caller's only, the second is also kept in the slot.
constexpr uint32_t kChannelFlagBottomUp = 1;
constexpr uint32_t kChannelFlagLossless = 2;

// Header state.
constexpr uint32_t kChannelStateFresh = 0;         // zero pages of a new section
constexpr uint32_t kChannelStateInitialising = 1;  // the creating host writes the header
constexpr uint32_t kChannelStateReady = 2;

static_assert(kChannelVersionMismatch == MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0A10), "an interface error");

#pragma pack(push, 8)
struct ChannelHost {
    uint64_t process;   // identity of the host's process; 0: free
    uint64_t seen;      // sequence of the last frame the host took
    uint32_t pollTick;  // GetTickCount at the host's last look for a frame
    uint32_t periodMs;  // the host's frame period; 0: it has not looked yet
    uint32_t reserved[2];
};

struct ChannelSlot {
    uint64_t sequence;  // the frame held; 0 while it is being written or never written
    uint32_t width;     // pixels
    uint32_t height;    // rows, top row first
    uint32_t stride;    // bytes from one row of the first plane to the next
    uint32_t format;    // a VideoFormat
    uint32_t bytes;     // ChannelFrameBytes(format, stride, height)
    uint32_t flags;     // kChannelFlagLossless or 0
    uint32_t reserved[4];
};

struct ChannelHeader {
    uint32_t magic;        // kChannelMagic
    uint32_t version;      // kChannelVersion of the host that made the section
    uint32_t headerBytes;  // sizeof(ChannelHeader)
    uint32_t slotCount;    // kChannelSlots
    uint32_t slotBytes;    // bytes of one slot, a multiple of 4096, at most kChannelMaxSlotBytes
    uint32_t hostCount;    // kChannelHosts
    uint32_t state;        // kChannelState...
    uint32_t extraCount;   // kChannelExtraHosts
    uint64_t producer;     // identity of the producer's process; 0: nobody feeds the camera
    uint64_t latest;       // sequence of the newest complete frame; 0: none yet
    uint64_t taken;        // the highest sequence any host has taken
    uint32_t reserved[14];
    ChannelHost hosts[kChannelHosts];
    ChannelSlot slots[kChannelSlots];
    uint64_t extraHosts[kChannelExtraHosts];  // identities of hosts without an entry; 0: free
};
#pragma pack(pop)

static_assert(sizeof(ChannelHost) == 32, "host entry layout");
static_assert(sizeof(ChannelSlot) == 48, "slot description layout");
static_assert(offsetof(ChannelHeader, producer) == 32 && offsetof(ChannelHeader, hosts) == 112,
              "header layout");
static_assert(sizeof(ChannelHeader) == 112 + 32 * kChannelHosts + 48 * kChannelSlots + 8 * kChannelExtraHosts,
              "header layout");
static_assert(sizeof(ChannelHeader) <= 4096, "the header fits its page");

// Pixels start on the first page after the header.
constexpr uint32_t kChannelPixelsOffset = (sizeof(ChannelHeader) + 4095u) & ~4095u;

// Layouts before major 3 kept the bare number in the word.
constexpr ChannelVersion ChannelVersionOf(uint32_t version)
{
    if (version <= 0xffffu)
        return ChannelVersion{static_cast<uint16_t>(version), 0};
    return ChannelVersion{static_cast<uint16_t>(version >> 16), static_cast<uint16_t>(version & 0xffffu)};
}

// The slot size a camera of this largest frame makes its section with: 4 bytes a
// pixel (every format fits), a page at least, at most the largest frame's.
inline uint32_t ChannelSlotBytesFor(uint32_t width, uint32_t height)
{
    uint64_t bytes = static_cast<uint64_t>(width) * height * 4u;
    if (bytes > kChannelMaxSlotBytes)
        bytes = kChannelMaxSlotBytes;
    bytes = (bytes + 4095u) & ~uint64_t{4095u};
    return bytes ? static_cast<uint32_t>(bytes) : 4096u;
}

// The bytes a section of that slot size spans.
inline uint64_t ChannelMappingBytes(uint32_t slotBytes)
{
    return kChannelPixelsOffset + static_cast<uint64_t>(kChannelSlots) * slotBytes;
}

// Whether a slot size read from a section may be used with a view of viewBytes.
inline bool ChannelSlotBytesUsable(uint32_t slotBytes, uint64_t viewBytes)
{
    return slotBytes >= 4096u && slotBytes % 4096u == 0 && slotBytes <= kChannelMaxSlotBytes &&
           ChannelMappingBytes(slotBytes) <= viewBytes;
}

// Whether a header another party made has our layout: the magic, our major version
// (any minor), and the sizes and counts of that version.
inline bool ChannelLayoutMatches(uint32_t magic, uint32_t version, uint32_t headerBytes, uint32_t slotCount,
                                 uint32_t hostCount, uint32_t extraCount)
{
    return magic == kChannelMagic && ChannelVersionOf(version).major == kChannelVersionMajor &&
           headerBytes == sizeof(ChannelHeader) && slotCount == kChannelSlots && hostCount == kChannelHosts &&
           extraCount == kChannelExtraHosts;
}

// Bytes of one pixel of a packed format, or of one Y sample (1) for the planar ones
// and of one pixel (2) for YUY2; 0 for an unknown format.
inline uint32_t ChannelBytesPerPixel(uint32_t format)
{
    if (format > 0xFF)  // VideoFormat is a byte: a larger number must not alias one
        return 0;
    switch (static_cast<VideoFormat>(format)) {
    case VideoFormat::kBgr24:
    case VideoFormat::kRgb24:
        return 3;
    case VideoFormat::kBgrx32:
    case VideoFormat::kRgbx32:
        return 4;
    case VideoFormat::kGray8:
    case VideoFormat::kNv12:
    case VideoFormat::kI420:
        return 1;
    case VideoFormat::kYuy2:
        return 2;
    }
    return 0;
}

inline bool ChannelIsPlanar(uint32_t format)
{
    return format == static_cast<uint32_t>(VideoFormat::kNv12) ||
           format == static_cast<uint32_t>(VideoFormat::kI420);
}

// The smallest row (of the first plane) of a frame: width pixels, no padding.
inline uint64_t ChannelRowBytes(uint32_t format, uint32_t width)
{
    return static_cast<uint64_t>(width) * ChannelBytesPerPixel(format);
}

inline uint64_t ChannelFrameBytes(uint32_t format, uint64_t stride, uint32_t height)
{
    if (ChannelBytesPerPixel(format) == 0)
        return 0;
    return ChannelFrameBytes(static_cast<VideoFormat>(format), stride, height);
}

// Whether a frame's sides suit its format: each 1..kChannelMaxSide, at most
// kChannelMaxPixels in all, an even width for NV12, I420 and YUY2 and an even
// height for NV12 and I420.
inline bool ChannelSizeIsValid(uint32_t format, uint32_t width, uint32_t height)
{
    if (ChannelBytesPerPixel(format) == 0)
        return false;
    if (width < 1 || width > kChannelMaxSide || height < 1 || height > kChannelMaxSide ||
        static_cast<uint64_t>(width) * height > kChannelMaxPixels)
        return false;
    const bool evenWidth = ChannelIsPlanar(format) || format == static_cast<uint32_t>(VideoFormat::kYuy2);
    if (evenWidth && width % 2 != 0)
        return false;
    return !ChannelIsPlanar(format) || height % 2 == 0;
}

// The checks of a send, before anything is written: a known format and no unknown
// flag, sides as ChannelSizeIsValid says, pixels given, a stride that holds a row
// (even for the planar formats, whose chroma rows are half of it), and a packed frame
// that fits the camera's slot. True when the frame may be sent.
inline bool ChannelSendIsValid(const void *pixels, int64_t width, int64_t height, int64_t stride, uint32_t format,
                               uint32_t flags, uint32_t slotBytes)
{
    if (!pixels || (flags & ~(kChannelFlagBottomUp | kChannelFlagLossless)) != 0)
        return false;
    if (width < 1 || height < 1 || width > kChannelMaxSide || height > kChannelMaxSide)
        return false;
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    if (!ChannelSizeIsValid(format, w, h))
        return false;
    const uint64_t row = ChannelRowBytes(format, w);
    if (stride < 0 || static_cast<uint64_t>(stride) < row || stride > 0x7fffffff)
        return false;
    if (ChannelIsPlanar(format) && stride % 2 != 0)
        return false;
    return ChannelFrameBytes(format, row, h) <= slotBytes;
}

// A frame description (a copy taken from a slot) that can be used as is: a known
// format, sides as ChannelSizeIsValid says, a stride that holds a row (even for the
// planar formats), bytes == ChannelFrameBytes, and no more than the slot nor than the
// reader's capacity.
inline bool ChannelSlotIsValid(const ChannelSlot &frame, uint32_t slotBytes, uint32_t capacity)
{
    if (!ChannelSizeIsValid(frame.format, frame.width, frame.height))
        return false;
    if (frame.stride < ChannelRowBytes(frame.format, frame.width))
        return false;
    if (ChannelIsPlanar(frame.format) && frame.stride % 2 != 0)
        return false;
    const uint64_t bytes = ChannelFrameBytes(frame.format, frame.stride, frame.height);
    return bytes == frame.bytes && bytes <= slotBytes && bytes <= capacity;
}

// Copies a checked send (ChannelSendIsValid) into a slot's pixels, packed: rows of
// ChannelRowBytes, top row first (each plane turned over when the source is
// bottom-up). Returns the packed stride.
inline uint32_t ChannelPackFrame(const uint8_t *source, uint32_t width, uint32_t height, uint64_t stride,
                                 uint32_t format, bool bottomUp, uint8_t *slot)
{
    const VideoFormat layout = static_cast<VideoFormat>(format);
    const uint64_t row = ChannelRowBytes(format, width);
    const ChannelPlanes from = ChannelPlaneLayout(layout, stride, height);
    const ChannelPlanes to = ChannelPlaneLayout(layout, row, height);
    for (int plane = 0; plane < 3; ++plane) {
        if (plane > 0 && from.stride[plane] == 0)
            break;
        const uint32_t rows = plane == 0 ? height : height / 2;
        const uint64_t bytes = plane == 0 || layout == VideoFormat::kNv12 ? row : row / 2;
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
inline uint32_t ChannelActiveWindowMs(uint32_t periodMs)
{
    if (periodMs == 0)
        return 0;
    return 2 * (periodMs < 10000 ? periodMs : 10000) + 500;
}

// The frame a host that has taken `seen` should take next when the newest is
// `latest`, and the frame after `seen` is held and was sent lossless (`nextLossless`):
// that one, else the newest. 0 when there is none (nothing newer, or `latest` went
// backwards, which only a corrupt writer does).
inline uint64_t ChannelNextFrame(uint64_t seen, uint64_t latest, bool nextLossless)
{
    if (latest <= seen)
        return 0;
    return nextLossless ? seen + 1 : latest;
}

// The case-blind form of a name unit, the one rule for names everywhere.
inline uint16_t ChannelFoldUnit(uint16_t unit)
{
    return FoldCaseUnit(unit);
}

// The object names of a camera. Names may hold any character, objects' names no
// backslash, and a length bound: the name becomes the prefix, 16 hex digits of its
// 64-bit FNV-1a hash (over the UTF-16 units, each folded, so "Cam" and "CAM" are
// one camera), ".", and up to 32 of its characters, folded, with
// everything but ASCII letters and digits as '_' (only for people who look at object
// lists). Writes at most kChannelObjectNameMax units with the terminating zero;
// false for a null, empty or too long name. global: the same names under "Global\"
// (a camera meant for the Frame Server, channel/service_channel_security.h).
constexpr size_t kChannelObjectNameMax = 112;
enum class ChannelObject { kSection, kWake, kLock, kFrame };
inline bool ChannelObjectName(const wchar_t *name, wchar_t (&out)[kChannelObjectNameMax],
                              ChannelObject object = ChannelObject::kSection, bool global = false)
{
    if (!name)
        return false;
    size_t length = 0;
    while (length <= kChannelMaxNameLength && name[length])
        ++length;
    if (length == 0 || length > kChannelMaxNameLength)
        return false;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; ++i) {
        const uint16_t unit = ChannelFoldUnit(static_cast<uint16_t>(name[i]));
        hash = (hash ^ (unit & 0xff)) * 0x100000001b3ull;
        hash = (hash ^ (unit >> 8)) * 0x100000001b3ull;
    }
    const wchar_t *prefix = object == ChannelObject::kWake    ? L"QvxCameraChannelWake."
                            : object == ChannelObject::kLock  ? L"QvxCameraChannelLock."
                            : object == ChannelObject::kFrame ? L"QvxCameraChannelFrame."
                                                              : L"QvxCameraChannel.";
    size_t at = 0;
    for (const wchar_t *p = global ? L"Global\\" : L"Local\\"; *p; ++p)
        out[at++] = *p;
    for (const wchar_t *p = prefix; *p; ++p)
        out[at++] = *p;
    for (int shift = 60; shift >= 0; shift -= 4)
        out[at++] = L"0123456789abcdef"[(hash >> shift) & 0xf];
    out[at++] = L'.';
    for (size_t i = 0; i < length && i < 32; ++i) {
        const wchar_t c = static_cast<wchar_t>(ChannelFoldUnit(static_cast<uint16_t>(name[i])));
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
        out[at++] = plain ? c : L'_';
    }
    out[at] = 0;
    return true;
}

// The frame event of host entry index: base (the camera's kFrame name), ".", the
// index in decimal.
inline void ChannelFrameEventName(const wchar_t (&base)[kChannelObjectNameMax], uint32_t index,
                                  wchar_t (&out)[kChannelObjectNameMax])
{
    size_t at = 0;
    while (base[at] && at < kChannelObjectNameMax - 12) {
        out[at] = base[at];
        ++at;
    }
    wchar_t digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + index % 10);
        index /= 10;
    } while (index);
    out[at++] = L'.';
    while (count)
        out[at++] = digits[--count];
    out[at] = 0;
}

// Shared fields are touched only through these: every access is one atomic, fully
// fenced operation, which also orders the plain pixel copies around it.
inline uint32_t ChannelLoad(const uint32_t *field)
{
    return static_cast<uint32_t>(
        InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(const_cast<uint32_t *>(field)), 0, 0));
}
inline void ChannelStore(uint32_t *field, uint32_t value)
{
    InterlockedExchange(reinterpret_cast<volatile LONG *>(field), static_cast<LONG>(value));
}
inline bool ChannelSwap(uint32_t *field, uint32_t expected, uint32_t desired)
{
    return static_cast<uint32_t>(InterlockedCompareExchange(reinterpret_cast<volatile LONG *>(field),
                                                            static_cast<LONG>(desired),
                                                            static_cast<LONG>(expected))) == expected;
}
inline uint64_t ChannelLoad(const uint64_t *field)
{
    return static_cast<uint64_t>(
        InterlockedCompareExchange64(reinterpret_cast<volatile LONGLONG *>(const_cast<uint64_t *>(field)), 0, 0));
}
inline void ChannelStore(uint64_t *field, uint64_t value)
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
inline bool ChannelSwap(uint64_t *field, uint64_t expected, uint64_t desired)
{
    return static_cast<uint64_t>(InterlockedCompareExchange64(reinterpret_cast<volatile LONGLONG *>(field),
                                                              static_cast<LONGLONG>(desired),
                                                              static_cast<LONGLONG>(expected))) == expected;
}

// A copy of a slot's description, field by field.
inline ChannelSlot ChannelReadSlot(const ChannelSlot &slot)
{
    ChannelSlot copy = {};
    copy.width = ChannelLoad(&slot.width);
    copy.height = ChannelLoad(&slot.height);
    copy.stride = ChannelLoad(&slot.stride);
    copy.format = ChannelLoad(&slot.format);
    copy.bytes = ChannelLoad(&slot.bytes);
    copy.flags = ChannelLoad(&slot.flags);
    return copy;
}

// Whether a mapped header has our layout (ChannelLayoutMatches) and the slot size we
// took from it at the start.
inline bool ChannelHeaderMatches(const ChannelHeader *h, uint32_t ownSlotBytes)
{
    return ChannelLoad(&h->slotBytes) == ownSlotBytes &&
           ChannelLayoutMatches(ChannelLoad(&h->magic), ChannelLoad(&h->version), ChannelLoad(&h->headerBytes),
                                ChannelLoad(&h->slotCount), ChannelLoad(&h->hostCount),
                                ChannelLoad(&h->extraCount));
}

// The versions to tell when a header does not have our layout: ours, and the one the
// header claims (0.0 when its magic is not ours at all).
inline ChannelVersions ChannelVersionsOf(const ChannelHeader *h)
{
    const bool ours = ChannelLoad(&h->magic) == kChannelMagic;
    return ChannelVersions{ChannelVersionOf(kChannelVersion),
                           ours ? ChannelVersionOf(ChannelLoad(&h->version)) : ChannelVersion{0, 0}};
}

}  // namespace qvx
