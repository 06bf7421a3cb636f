#pragma once
// Pixel format conversion between frames of one size. Platform-free: no Windows headers.
//
// Colour: the YUV formats are BT.601 limited range (Y 16..235, U and V 16..240), as
// webcams deliver and applications assume for an untagged stream:
//   Y = 16 + (0.299 R + 0.587 G + 0.114 B) * 219 / 255
//   U = 128 + (B - Y') * 0.564 * 224 / 255,  V = 128 + (R - Y') * 0.713 * 224 / 255
// in 15-bit fixed point, rounded to nearest. 4:2:0 chroma is the box average of each 2 x 2
// block (computed from the summed RGB, which is the same up to rounding), YUY2's the
// average of each pixel pair; a lone last column or row counts twice.
//
// Routes:
//   RGB (any order) -> RGB: byte reorder; the fourth byte of kBgrx32 output is 0xFF.
//   RGB -> gray: BgrToGray (gray_level.h), exactly.
//   RGB -> YUV: the formulas above (the vector paths give the same bytes as the scalar ones).
//   gray -> YUV: Y = 16 + g * 219 / 255 rounded, U = V = 128 (a gray camera's frames).
//   gray -> RGB: the level in all three channels.
//   YUV -> YUV: planes copied, interleaved or de-interleaved; YUY2 to 4:2:0 averages
//     each pair of rows' chroma, 4:2:0 to YUY2 repeats each chroma row. Never through RGB.
//   YUV -> RGB: the inverse BT.601 limited-range matrix, chroma of the sample's block
//     (nearest); YUV -> gray: that RGB, then BgrToGray.
#include "media/video_frame.h"

namespace qvx {

// Writes `source` converted into `target`, which must have the same width and height and
// an output format (IsOutputFormat). Reads only the source's rows and writes only the
// target's row bytes (never the padding between rows). No allocation, no locks; safe to
// call from several threads on different targets.
// Errors (nothing written): kInvalidArgument for a frame CheckVideoFrame refuses or a size
// mismatch, kUnsupported for an input-only target format.
VideoResult ConvertVideoFrame(const ConstVideoFrame &source, const VideoFrame &target);

// Fills a rectangle of a frame with black: 0 in RGB and gray (kBgrx32's fourth byte 0xFF),
// Y = 16 and U = V = 128 in YUV. For the subsampled formats x (and, in 4:2:0, y) and the
// width (height) must be even unless the rectangle ends at the frame's edge. kInvalidArgument
// for a rectangle outside the frame or misaligned.
VideoResult FillVideoBlack(const VideoFrame &frame, int32_t x, int32_t y, int32_t width, int32_t height);

// The scalar formulas, for tests and for the kernels' tails.
uint8_t RgbToY(uint8_t r, uint8_t g, uint8_t b);
// From sums of four pixels' channels (each 0..1020): a 2 x 2 block's chroma.
uint8_t RgbSumsToU(int32_t r4, int32_t g4, int32_t b4);
uint8_t RgbSumsToV(int32_t r4, int32_t g4, int32_t b4);
uint8_t GrayToY(uint8_t gray);
void YuvToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t *r, uint8_t *g, uint8_t *b);

}  // namespace qvx
