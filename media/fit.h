#pragma once
// How a picture of one size is fitted into a frame of another: the one fit enumeration
// (the camera's setting, the scaler's mode) and the geometry of a fit. Platform-free: no
// Windows headers.
#include <cstdint>

namespace qvx {

enum class FitMode : uint8_t {
    kLetterbox,  // the whole picture, aspect kept, black bars (the default)
    kCrop,       // aspect kept, the target filled, the picture's centre kept
    kStretch,    // the whole picture into the whole target
};

struct FitRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Which part of the picture is shown (source, in picture pixels) and where it lands
// (target, in frame pixels); outside the target rectangle the frame is black.
struct FitGeometry {
    FitRect source;
    FitRect target;
};

// The fit of a sourceWidth x sourceHeight picture into a targetWidth x targetHeight frame.
// alignment 2 (for the YUV targets) keeps the letterbox rectangle's position and size even
// wherever it does not reach the frame's edge, so that chroma lines up; 1 leaves them to
// the nearest pixel. Bars are split evenly, the odd pixel (or pair) going after the picture.
// False for sizes outside 1..kMaxVideoSide, an unknown mode or an alignment other than 1
// or 2.
bool ComputeFit(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, FitMode mode,
                int32_t alignment, FitGeometry *fit);

}  // namespace qvx
