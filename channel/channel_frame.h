#pragma once
// What a reader of the live-feed channel hands out: a frame's description and where
// its planes lie. The one part of the channel that the camera sees; the wire layout
// behind it is channel/channel_wire.h, private to this library.
#include <cstdint>

#include "media/video_frame.h"

namespace qvx {

// A frame handed out: its pixels are top row first, in `format` (a VideoFormat, whose
// numbers are the QVX_FEED_* ones, so the wire carries it as is), the first plane's
// rows `stride` bytes apart, `bytes` = ChannelFrameBytes(format, stride, height).
struct ChannelFrame {
    uint64_t sequence;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    VideoFormat format;
    uint32_t bytes;
};

// Where the planes of a frame start and how far apart their rows are; the planes a
// format lacks are 0. For the planar formats, the chroma rows are height / 2.
struct ChannelPlanes {
    uint64_t offset[3];
    uint64_t stride[3];
};

inline ChannelPlanes ChannelPlaneLayout(VideoFormat format, uint64_t stride, uint32_t height)
{
    ChannelPlanes planes = {{0, 0, 0}, {stride, 0, 0}};
    if (format == VideoFormat::kNv12) {
        planes.offset[1] = stride * height;
        planes.stride[1] = stride;
    } else if (format == VideoFormat::kI420) {
        planes.offset[1] = stride * height;
        planes.stride[1] = stride / 2;
        planes.offset[2] = planes.offset[1] + (stride / 2) * (height / 2);
        planes.stride[2] = stride / 2;
    }
    return planes;
}

// Bytes of a frame whose first plane's rows are stride apart: for NV12 the interleaved
// chroma rows are stride apart too, for I420 each chroma plane's rows stride / 2.
inline uint64_t ChannelFrameBytes(VideoFormat format, uint64_t stride, uint32_t height)
{
    const uint64_t plane = stride * height;
    if (format == VideoFormat::kNv12)
        return plane + stride * (height / 2);
    if (format == VideoFormat::kI420)
        return plane + 2 * (stride / 2) * (height / 2);
    return plane;
}

// The version of the wire layout, major.minor (see channel/channel_wire.h for the rule).
struct ChannelVersion {
    uint16_t major;
    uint16_t minor;
};

// What Open answers a peer of an incompatible version, with both versions beside it.
struct ChannelVersions {
    ChannelVersion ours;
    ChannelVersion theirs;
};

// The HRESULT (FACILITY_ITF, 0x0A10) of an Open that met a channel of another major
// version or layout; ChannelVersions then says both.
constexpr long kChannelVersionMismatch = static_cast<long>(0x80040A10UL);

}  // namespace qvx
