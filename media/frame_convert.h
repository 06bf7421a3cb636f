#pragma once
// Converting one queued bitmap into a video frame buffer. Platform-free: no Windows
// headers, so the conversion can be tested and fuzzed anywhere.
#include <cstdint>

#include "media/video_frame.h"

namespace qvx {

// A bitmap's pixel copy (GetBitmapBits, a DIB section's bits) as the one description of
// a source frame that every conversion takes (ConvertFrame here, ConvertVideoFrame and
// ScaleVideoFrame): height rows, top row first, rows stride bytes apart; 24 or 32 bits
// per pixel, bytes blue, green, red (and an unused fourth byte), so kBgr24 or kBgrx32.
// False, and an empty frame (null data), for null bits or frame, a depth other than 24
// or 32, a side below 1, or a stride shorter than a row. Sides are not limited to
// kMaxVideoSide here (a push source takes up to 32768): the video kernels check that.
bool DescribeBitmapBits(int32_t width, int32_t height, int32_t stride, uint16_t bitsPerPixel, const void *bits,
                        ConstVideoFrame *frame);

// A sample buffer laid out as the output format describes it: rows stride bytes
// apart, 24-bit BGR or (gray) 8-bit levels. A positive height is a bottom-up frame
// (the first buffer row shows the image's bottom row), a negative one top-down.
struct FrameTarget {
    uint8_t *buffer;
    uint32_t bufferSize;
    int32_t width;
    int32_t height;
    uint32_t stride;
    bool gray;
};

// Row stride of a frame format: biSizeImage / |biHeight|; 0 for a height of 0.
uint32_t FrameStride(uint32_t sizeImage, int32_t biHeight);

// Writes source into target and returns the number of rows written.
//
// A bitmap of another size than the format is clipped to the overlap: the first
// min(source width, target width) pixels of min(source height, |target height|) rows,
// the rows taken from the image's bottom for a bottom-up frame and from its top for a
// top-down one. Nothing is written past target.stride within a row nor past
// target.bufferSize (a row that does not fit whole is not written). Bytes not covered
// keep what the buffer held.
//
// Invalid input (null pointers, a source format other than kBgr24 or kBgrx32, sizes that
// are zero or negative, a source stride shorter than its pixels) writes nothing and
// returns 0. No allocation and no locks.
int32_t ConvertFrame(const ConstVideoFrame &source, const FrameTarget &target);

// The 32-to-24-bit row step of ConvertFrame: count pixels of 4 bytes to 3 bytes each.
// (The gray row steps are GrayLevels::ConvertRow24 and ConvertRow32.)
void CopyRowBgrxToBgr(const uint8_t *src, uint8_t *dst, uint32_t count);

}  // namespace qvx
