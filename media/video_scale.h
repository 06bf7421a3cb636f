#pragma once
// Fitting a picture or a live frame into the camera's size: the fit geometry, and the
// scaler that converts and scales in one call. Platform-free: no Windows headers.
//
// Scaling is separable and per plane (YUV stays YUV: NV12's UV plane is scaled as
// pairs, I420's planes one by one): along an axis that shrinks, each output sample is the
// area (box) average of the source samples it covers, so nothing aliases; along an axis
// that grows or keeps its size, it is bilinear between the two nearest samples (sample
// centres aligned: source x = (x + 0.5) * ratio - 0.5). Weights are 14-bit fixed point.
//
// A camera pin's use, once per new picture or live frame (the result is kept for repeats):
//   ConstVideoFrame in;   // a producer's buffer, or a decoded picture
//   DescribeRawFrame(VideoFormat::kBgr24, w, h, stride, bottomUp, pixels, size, &in);
//   VideoFrame out;       // the sample buffer of the negotiated type
//   DescribeDirectShowFrame(VideoFormat::kNv12, 1280, 720, buffer, bufferSize, &out);
//   ScaleVideoFrame(in, out, FitMode::kLetterbox, m_scratch);   // m_scratch kept by the pin
// Each call checks both frames and returns a VideoResult; on an error nothing is written.
#include <cstdint>
#include <vector>

#include "media/fit.h"
#include "media/video_frame.h"

namespace qvx {

// Memory the scaler keeps between calls: intermediate frames and filter tables. One per
// caller (not shared between threads); it grows to the largest sizes seen and is reused.
class VideoScratch {
public:
    VideoScratch() = default;
    VideoScratch(const VideoScratch &) = delete;
    VideoScratch &operator=(const VideoScratch &) = delete;

private:
    friend struct VideoScaler;
    std::vector<uint8_t> m_source;  // the picture in the target's format, at its own size
    std::vector<uint8_t> m_target;  // the scaled frame, for a target format scaled by way of another
    std::vector<int16_t> m_rows;    // horizontally scaled source rows
    // The filters of the last calls' axes (a frame has up to four: two planes' widths
    // and heights), so that frames of an unchanged geometry do not build them again.
    struct Filter {
        double first;
        double length;
        int32_t sourceSize;
        int32_t outSize;
        int32_t taps;
        std::vector<int32_t> starts;
        std::vector<int16_t> weights;
    };
    std::vector<Filter> m_filters;
    uint32_t m_nextFilter = 0;
};

// Converts `source` (any format, any size) into `target` (an output format, IsOutputFormat)
// and scales it to fit with `mode`: the whole of target's row bytes are written, bars
// included (FillVideoBlack's black), nothing outside them. When the sizes are equal this is
// ConvertVideoFrame. The source is first converted to the target's format at its own size
// (YUY2 targets are scaled as I420 and packed at the end, so their chroma is the 4:2:0
// average repeated), then each plane is scaled into the target rectangle.
// Errors (nothing written to target): those of ConvertVideoFrame, and kOutOfMemory when the
// scratch cannot grow.
VideoResult ScaleVideoFrame(const ConstVideoFrame &source, const VideoFrame &target, FitMode mode,
                            VideoScratch &scratch);

// One plane of `channels` interleaved bytes a sample: the source rectangle (in samples,
// fractional, within the plane) into the whole destination plane. For tests and
// benchmarks; ScaleVideoFrame calls it per plane. False (nothing written) for empty or
// out-of-range arguments or when the scratch cannot grow.
struct PlaneScale {
    const uint8_t *source;
    ptrdiff_t sourceStride;
    int32_t sourceWidth;  // samples
    int32_t sourceHeight;
    double x, y, width, height;  // the part scaled
    uint8_t *target;
    ptrdiff_t targetStride;
    int32_t targetWidth;
    int32_t targetHeight;
    int32_t channels;  // 1..4
};
bool ScalePlane(const PlaneScale &plane, VideoScratch &scratch);

}  // namespace qvx
