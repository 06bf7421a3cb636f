#pragma once
// Frames in guarded buffers for the video kernel tests: each plane's rows are padded and
// the whole buffer has guard bytes before and after, all preset to a marker, so a test
// can tell exactly which bytes a kernel wrote.
#include <cstdint>
#include <vector>

#include "media/video_frame.h"

namespace video_test {

using namespace qvx;

const uint8_t kMarker = 0xA5;
const size_t kGuard = 64;

struct GuardedFrame {
    // padding: extra bytes at the end of each row; bottomUp: negative strides.
    GuardedFrame(VideoFormat format, int32_t width, int32_t height, int32_t padding = 0, bool bottomUp = false)
    {
        frame.format = format;
        frame.width = width;
        frame.height = height;
        size_t total = kGuard;
        size_t offsets[3] = {};
        for (int32_t p = 0; p < PlaneCount(format); ++p) {
            PlaneGeometry(format, width, height, p, &rowBytes[p], &rows[p]);
            strides[p] = rowBytes[p] + padding;
            offsets[p] = total;
            total += static_cast<size_t>(strides[p]) * static_cast<size_t>(rows[p]);
        }
        bytes.assign(total + kGuard, kMarker);
        for (int32_t p = 0; p < PlaneCount(format); ++p) {
            uint8_t *top = bytes.data() + offsets[p];
            frame.stride[p] = strides[p];
            if (bottomUp) {
                top += static_cast<size_t>(strides[p]) * static_cast<size_t>(rows[p] - 1);
                frame.stride[p] = -frame.stride[p];
            }
            frame.data[p] = top;
        }
    }
    uint8_t *Row(int32_t plane, int32_t y) const { return frame.data[plane] + y * frame.stride[plane]; }
    // True when every byte outside the planes' row bytes still holds the marker.
    bool OnlyRowBytesWritten() const
    {
        std::vector<bool> inside(bytes.size(), false);
        for (int32_t p = 0; p < PlaneCount(frame.format); ++p) {
            for (int32_t y = 0; y < rows[p]; ++y) {
                const size_t at = static_cast<size_t>(Row(p, y) - bytes.data());
                for (int32_t i = 0; i < rowBytes[p]; ++i)
                    inside[at + i] = true;
            }
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (!inside[i] && bytes[i] != kMarker)
                return false;
        }
        return true;
    }
    // The planes' row bytes, top row first, without padding.
    std::vector<uint8_t> Packed() const
    {
        std::vector<uint8_t> out;
        for (int32_t p = 0; p < PlaneCount(frame.format); ++p) {
            for (int32_t y = 0; y < rows[p]; ++y)
                out.insert(out.end(), Row(p, y), Row(p, y) + rowBytes[p]);
        }
        return out;
    }
    // Fills the planes from packed bytes (as Packed gives them).
    void Load(const std::vector<uint8_t> &packed)
    {
        size_t at = 0;
        for (int32_t p = 0; p < PlaneCount(frame.format); ++p) {
            for (int32_t y = 0; y < rows[p]; ++y) {
                for (int32_t i = 0; i < rowBytes[p]; ++i)
                    Row(p, y)[i] = packed[at++];
            }
        }
    }

    std::vector<uint8_t> bytes;
    VideoFrame frame;
    int32_t rowBytes[3] = {};
    int32_t rows[3] = {};
    int32_t strides[3] = {};
};

// A picture with detail everywhere: bytes from a hash of position, so neighbours differ.
inline std::vector<uint8_t> NoisePlanes(VideoFormat format, int32_t width, int32_t height, uint32_t seed = 1)
{
    GuardedFrame f(format, width, height);
    std::vector<uint8_t> packed = f.Packed();
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint8_t &b : packed) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return packed;
}

}  // namespace video_test
