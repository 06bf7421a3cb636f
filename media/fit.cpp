#include "media/fit.h"

#include <algorithm>

#include "media/video_frame.h"

namespace qvx {

namespace {

bool SideInRange(int32_t side)
{
    return side >= 1 && side <= kMaxVideoSide;
}

// Scaled size, at least 1: side * numerator / denominator to the nearest multiple of
// alignment (or the whole limit).
int32_t ScaledSide(int64_t side, int64_t numerator, int64_t denominator, int32_t alignment, int32_t limit)
{
    int64_t v = (side * numerator * 2 + denominator) / (2 * denominator);
    v = (v + alignment / 2) / alignment * alignment;
    if (v >= limit)
        return limit;
    return static_cast<int32_t>(std::max<int64_t>(v, std::min(alignment, limit)));
}

// Offset that centres a length in a side, down to a multiple of alignment.
int32_t Centred(int32_t side, int32_t length, int32_t alignment)
{
    return (side - length) / 2 / alignment * alignment;
}

}  // namespace

bool ComputeFit(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, FitMode mode,
                int32_t alignment, FitGeometry *fit)
{
    if (!fit || !SideInRange(sourceWidth) || !SideInRange(sourceHeight) || !SideInRange(targetWidth) ||
        !SideInRange(targetHeight) || (alignment != 1 && alignment != 2))
        return false;
    FitGeometry g = {{0, 0, sourceWidth, sourceHeight}, {0, 0, targetWidth, targetHeight}};
    // The source is wider than the target (in aspect) when sw * th > sh * tw.
    const int64_t sourceSpan = static_cast<int64_t>(sourceWidth) * targetHeight;
    const int64_t targetSpan = static_cast<int64_t>(sourceHeight) * targetWidth;
    switch (mode) {
    case FitMode::kStretch:
        break;
    case FitMode::kLetterbox:
        if (sourceSpan > targetSpan) {
            g.target.height = ScaledSide(sourceHeight, targetWidth, sourceWidth, alignment, targetHeight);
            g.target.y = Centred(targetHeight, g.target.height, alignment);
        } else if (sourceSpan < targetSpan) {
            g.target.width = ScaledSide(sourceWidth, targetHeight, sourceHeight, alignment, targetWidth);
            g.target.x = Centred(targetWidth, g.target.width, alignment);
        }
        break;
    case FitMode::kCrop:
        if (sourceSpan > targetSpan) {
            g.source.width = ScaledSide(targetWidth, sourceHeight, targetHeight, 1, sourceWidth);
            g.source.x = Centred(sourceWidth, g.source.width, 1);
        } else if (sourceSpan < targetSpan) {
            g.source.height = ScaledSide(targetHeight, sourceWidth, targetWidth, 1, sourceHeight);
            g.source.y = Centred(sourceHeight, g.source.height, 1);
        }
        break;
    default:
        return false;
    }
    *fit = g;
    return true;
}

}  // namespace qvx
