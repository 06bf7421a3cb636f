#pragma once
// Live frames of the formats the camera's output cannot take as they are (RGB24, RGBA,
// GRAY8, NV12, I420, YUY2) turned into BGRX, which it can. Platform-free.
//
// The camera converts BGR24 and BGRA frames directly; the others go through this
// once per new frame. YUV is BT.601 with limited range (16..235), as cameras send it.
#include <cstdint>

// Whether a channel format goes through LiveFrameToBgrx (false for BGR24 and BGRA,
// which the camera converts directly, and for unknown formats).
bool LiveFrameNeedsBgrx(uint32_t format);

// Converts `cols` columns of `rows` rows, starting at row firstRow, of a checked
// channel frame (format, width, height, stride as BmpPushChannelFrameIsValid accepts,
// pixels packed as the channel holds them) into BGRX rows dstStride bytes apart.
// False, with nothing written, for an unknown format or a window outside the frame.
bool LiveFrameToBgrx(uint32_t format, uint32_t width, uint32_t height, uint32_t stride, const uint8_t *pixels,
                     uint32_t firstRow, uint32_t rows, uint32_t cols, uint8_t *dst, uint32_t dstStride);
