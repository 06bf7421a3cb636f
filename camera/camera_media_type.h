#pragma once
// The camera's list (media/camera_caps.h) as DirectShow describes it: the media
// type of an entry, its VIDEO_STREAM_CONFIG_CAPS, and which entry a proposed media
// type asks for. Pure functions over the records; the gray palette is the shared one.
//
// Types are FORMAT_VideoInfo with a VIDEOINFOHEADER-sized block, except 8-bit gray,
// whose block also carries its 256-entry palette. Heights are positive: RGB frames
// bottom-up, YUV frames top row first as their layouts define. Samples are of fixed
// size, biSizeImage bytes, without temporal compression.
#include "platform/streams.h"

#include "media/camera_caps.h"

// The subtype of a format.
const GUID &CameraSubtype(qvx::CameraFormat format);

// The entry's media type at that frame interval; 8-bit gray carries the gray
// palette. E_INVALIDARG for a size the format cannot carry, E_OUTOFMEMORY.
HRESULT CameraMediaType(const qvx::CameraCapability &entry, int64_t interval, CMediaType *type);

// The entry's capabilities: one output size (the entry's), the camera's interval
// range, and the bit rates at both ends of it.
void CameraStreamCaps(const qvx::CameraOwn &own, const qvx::CameraCapability &entry, VIDEO_STREAM_CONFIG_CAPS *caps);

// Reads what a proposed type asks for. False unless it is a complete video type in
// FORMAT_VideoInfo of one of our formats, consistent in itself: the subtype's
// compression and bit count, one plane, a positive size, a block long enough for its
// header (and palette), and biSizeImage either 0 or the frame's size.
bool ReadCameraMediaType(const AM_MEDIA_TYPE &type, qvx::CameraFormat *format, int32_t *width, int32_t *height,
                         int64_t *interval);

// The index of the listed entry the type asks for, or -1; *interval is the rate it
// asks for (the camera's own when the type leaves it at 0).
int MatchCameraMediaType(const qvx::CameraOwn &own, const AM_MEDIA_TYPE &type, int64_t *interval);
