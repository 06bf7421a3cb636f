#include "media/video_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "media/rows.h"
#include "media/video_convert.h"

namespace qvx {

namespace {

using rows::AxisFilter;
using rows::kOne;
using rows::RowSet;

bool SideInRange(int32_t side)
{
    return side >= 1 && side <= kMaxVideoSide;
}

// The filter of outSize samples from the source span [first, first + length) of a
// sourceSize-long axis; returns the tap count. Indices outside the axis are clamped to
// its ends (their weight goes to the edge sample).
int32_t BuildFilter(double first, double length, int32_t sourceSize, int32_t outSize, std::vector<int32_t> &starts,
                    std::vector<int16_t> &weights)
{
    const double ratio = length / outSize;
    const bool area = ratio > 1.0;
    auto clampIndex = [sourceSize](int64_t j) {
        return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(j, 0), sourceSize - 1));
    };
    // The first and last source sample of output i, before clamping to the axis.
    auto span = [&](int32_t i, int64_t *lo, int64_t *hi, double *a, double *b) {
        if (area) {
            *a = first + i * ratio;
            *b = *a + ratio;
            *lo = static_cast<int64_t>(std::floor(*a));
            *hi = static_cast<int64_t>(std::ceil(*b)) - 1;
        } else {
            double pos = first + (i + 0.5) * ratio - 0.5;
            // Within the span, so that a crop never blends in the rows it cut.
            const double lowest = std::max(first, 0.0);
            const double highest = std::max(lowest, std::min(first + length - 1, static_cast<double>(sourceSize - 1)));
            pos = std::min(std::max(pos, lowest), highest);
            *a = pos;
            *b = pos;
            *lo = static_cast<int64_t>(std::floor(pos));
            *hi = pos > static_cast<double>(*lo) ? *lo + 1 : *lo;
        }
    };
    int32_t taps = 1;
    for (int32_t i = 0; i < outSize; ++i) {
        int64_t lo, hi;
        double a, b;
        span(i, &lo, &hi, &a, &b);
        taps = std::max(taps, clampIndex(hi) - clampIndex(lo) + 1);
    }
    starts.resize(static_cast<size_t>(outSize));
    weights.assign(static_cast<size_t>(outSize) * static_cast<size_t>(taps), 0);
    std::vector<double> exact(static_cast<size_t>(taps));
    for (int32_t i = 0; i < outSize; ++i) {
        int64_t lo, hi;
        double a, b;
        span(i, &lo, &hi, &a, &b);
        const int32_t start = std::min(clampIndex(lo), sourceSize - taps);
        starts[static_cast<size_t>(i)] = start;
        std::fill(exact.begin(), exact.end(), 0.0);
        if (area) {
            for (int64_t j = lo; j <= hi; ++j) {
                const double overlap = std::min<double>(static_cast<double>(j + 1), b) - std::max<double>(static_cast<double>(j), a);
                if (overlap > 0)
                    exact[static_cast<size_t>(clampIndex(j) - start)] += overlap / ratio;
            }
        } else {
            const double f = a - static_cast<double>(lo);
            exact[static_cast<size_t>(clampIndex(lo) - start)] += 1.0 - f;
            if (hi != lo)
                exact[static_cast<size_t>(clampIndex(hi) - start)] += f;
        }
        int16_t *w = &weights[static_cast<size_t>(i) * static_cast<size_t>(taps)];
        int32_t sum = 0, largest = 0;
        for (int32_t k = 0; k < taps; ++k) {
            w[k] = static_cast<int16_t>(std::lround(exact[static_cast<size_t>(k)] * kOne));
            sum += w[k];
            if (w[k] > w[largest])
                largest = k;
        }
        w[largest] = static_cast<int16_t>(w[largest] + kOne - sum);  // the weights sum to exactly 1
    }
    return taps;
}

template <typename T>
bool Grow(std::vector<T> &v, size_t n)
{
    try {
        if (v.size() < n)
            v.resize(n);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace

struct VideoScaler {
    static bool Plane(const RowSet &r, const PlaneScale &p, VideoScratch &s)
    {
        if (!p.source || !p.target || p.channels < 1 || p.channels > 4 || !SideInRange(p.sourceWidth) ||
            !SideInRange(p.sourceHeight) || !SideInRange(p.targetWidth) || !SideInRange(p.targetHeight))
            return false;
        if (!(p.width > 0) || !(p.height > 0) || !(p.x >= 0) || !(p.y >= 0) || p.x + p.width > p.sourceWidth + 1e-9 ||
            p.y + p.height > p.sourceHeight + 1e-9)
            return false;
        const VideoScratch::Filter *hf = nullptr, *vf = nullptr;
        try {
            hf = CachedFilter(s, p.x, p.width, p.sourceWidth, p.targetWidth);
            vf = CachedFilter(s, p.y, p.height, p.sourceHeight, p.targetHeight);
            if (hf == vf)  // one slot was reused for the second: build the first again
                hf = CachedFilter(s, p.x, p.width, p.sourceWidth, p.targetWidth);
        } catch (const std::bad_alloc &) {
            return false;
        }
        const int32_t hTaps = hf->taps, vTaps = vf->taps;
        const size_t rowValues = static_cast<size_t>(p.targetWidth) * static_cast<size_t>(p.channels);
        // Rows padded to a multiple of 8 values so that the vector loops' last loads stay in.
        const size_t rowStride = (rowValues + 7) / 8 * 8;
        if (!Grow(s.m_rows, rowStride * static_cast<size_t>(vTaps)))
            return false;
        const AxisFilter h = {hTaps, hf->starts.data(), hf->weights.data()};
        const AxisFilter v = {vTaps, vf->starts.data(), vf->weights.data()};

        // A ring of vTaps scaled source rows: the rows an output row needs move forward
        // only, so source row j can live in slot j % vTaps.
        int32_t tag[64];
        std::vector<int32_t> bigTag;
        int32_t *tags = tag;
        if (vTaps > 64) {
            try {
                bigTag.resize(static_cast<size_t>(vTaps));
            } catch (const std::bad_alloc &) {
                return false;
            }
            tags = bigTag.data();
        }
        std::fill(tags, tags + vTaps, -1);
        std::vector<const int16_t *> rowList;
        const int16_t *smallList[64];
        const int16_t **rows = smallList;
        if (vTaps > 64) {
            try {
                rowList.resize(static_cast<size_t>(vTaps));
            } catch (const std::bad_alloc &) {
                return false;
            }
            rows = rowList.data();
        }
        for (int32_t y = 0; y < p.targetHeight; ++y) {
            const int32_t first = v.start[y];
            for (int32_t k = 0; k < vTaps; ++k) {
                const int32_t j = first + k;
                const int32_t slot = j % vTaps;
                int16_t *row = s.m_rows.data() + static_cast<size_t>(slot) * rowStride;
                if (tags[slot] != j) {
                    r.horizontal(p.source + static_cast<ptrdiff_t>(j) * p.sourceStride, h, p.targetWidth, p.channels,
                                 row);
                    tags[slot] = j;
                }
                rows[k] = row;
            }
            r.vertical(rows, v.weights + static_cast<size_t>(y) * static_cast<size_t>(vTaps), vTaps,
                        static_cast<int32_t>(rowValues), p.target + static_cast<ptrdiff_t>(y) * p.targetStride);
        }
        return true;
    }

    // The filter of an axis from the cache, built into the oldest slot when missing.
    static const VideoScratch::Filter *CachedFilter(VideoScratch &s, double first, double length, int32_t sourceSize,
                                                    int32_t outSize)
    {
        const size_t kSlots = 8;
        for (const VideoScratch::Filter &f : s.m_filters) {
            if (f.first == first && f.length == length && f.sourceSize == sourceSize && f.outSize == outSize)
                return &f;
        }
        // Reserved once, so that a filter handed out stays where it is while others are added.
        s.m_filters.reserve(kSlots);
        VideoScratch::Filter *slot = nullptr;
        if (s.m_filters.size() < kSlots) {
            s.m_filters.emplace_back();
            slot = &s.m_filters.back();
        } else {
            slot = &s.m_filters[s.m_nextFilter++ % kSlots];
        }
        VideoScratch::Filter &f = *slot;
        f.outSize = 0;  // unusable until built, should building throw
        f.taps = BuildFilter(first, length, sourceSize, outSize, f.starts, f.weights);
        f.first = first;
        f.length = length;
        f.sourceSize = sourceSize;
        f.outSize = outSize;
        return &f;
    }

    static VideoResult Frame(const ConstVideoFrame &source, const VideoFrame &target, FitMode mode,
                             VideoScratch &s)
    {
        VideoResult result = CheckVideoFrame(source);
        if (result == VideoResult::kOk)
            result = CheckVideoFrame(target);
        if (result != VideoResult::kOk)
            return result;
        if (!IsOutputFormat(target.format))
            return VideoResult::kUnsupported;
        FitGeometry fit;
        if (!ComputeFit(source.width, source.height, target.width, target.height, mode,
                        IsYuvFormat(target.format) ? 2 : 1, &fit))
            return VideoResult::kInvalidArgument;
        const bool whole = fit.source.width == source.width && fit.source.height == source.height &&
                           fit.target.width == target.width && fit.target.height == target.height;
        const RowSet &rowSet = rows::ActiveRows();  // one path for the whole call
        if (whole && source.width == target.width && source.height == target.height)
            return rows::ConvertVideoFrameWith(rowSet, source, target);

        const VideoFormat working = target.format == VideoFormat::kYuy2 ? VideoFormat::kI420 : target.format;
        ConstVideoFrame from = source;
        if (source.format != working) {
            VideoFrame converted;
            if (!Packed(working, source.width, source.height, s.m_source, &converted))
                return VideoResult::kOutOfMemory;
            rows::ConvertVideoFrameWith(rowSet, source, converted);
            from = converted;
        }
        VideoFrame to = target;
        if (target.format != working && !Packed(working, target.width, target.height, s.m_target, &to))
            return VideoResult::kOutOfMemory;

        const FitRect &r = fit.target;
        FillVideoBlack(to, 0, 0, to.width, r.y);
        FillVideoBlack(to, 0, r.y + r.height, to.width, to.height - r.y - r.height);
        FillVideoBlack(to, 0, r.y, r.x, r.height);
        FillVideoBlack(to, r.x + r.width, r.y, to.width - r.x - r.width, r.height);

        for (int32_t plane = 0; plane < PlaneCount(working); ++plane) {
            const bool half = plane > 0;
            int32_t rowBytes = 0, rows = 0;
            PlaneGeometry(working, from.width, from.height, plane, &rowBytes, &rows);
            const int32_t channels = working == VideoFormat::kBgr24    ? 3
                                     : working == VideoFormat::kBgrx32 ? 4
                                     : working == VideoFormat::kNv12 && half ? 2
                                                                             : 1;
            const double scale = half ? 0.5 : 1.0;
            const int32_t x = half ? r.x / 2 : r.x, y = half ? r.y / 2 : r.y;
            const int32_t width = half ? (r.x + r.width + 1) / 2 - x : r.width;
            const int32_t height = half ? (r.y + r.height + 1) / 2 - y : r.height;
            PlaneScale p = {};
            p.source = from.data[plane];
            p.sourceStride = from.stride[plane];
            p.sourceWidth = rowBytes / channels;
            p.sourceHeight = rows;
            p.x = fit.source.x * scale;
            p.y = fit.source.y * scale;
            p.width = std::min(fit.source.width * scale, p.sourceWidth - p.x);
            p.height = std::min(fit.source.height * scale, p.sourceHeight - p.y);
            p.target = to.data[plane] + static_cast<ptrdiff_t>(y) * to.stride[plane] + x * channels;
            p.targetStride = to.stride[plane];
            p.targetWidth = width;
            p.targetHeight = height;
            p.channels = channels;
            if (!Plane(rowSet, p, s))
                return VideoResult::kOutOfMemory;
        }
        if (working == VideoFormat::kBgrx32) {
            for (int32_t row = r.y; row < r.y + r.height; ++row) {
                uint8_t *q = to.data[0] + static_cast<ptrdiff_t>(row) * to.stride[0] + 4 * r.x;
                for (int32_t i = 0; i < r.width; ++i)
                    q[4 * i + 3] = 0xFF;
            }
        }
        if (to.data[0] != target.data[0])
            rows::ConvertVideoFrameWith(rowSet, to, target);
        return VideoResult::kOk;
    }

    // A packed frame of the format in a scratch vector.
    static bool Packed(VideoFormat format, int32_t width, int32_t height, std::vector<uint8_t> &bytes, VideoFrame *frame)
    {
        int64_t total = 0;
        ptrdiff_t strides[3] = {};
        int64_t sizes[3] = {};
        for (int32_t p = 0; p < PlaneCount(format); ++p) {
            int32_t rowBytes = 0, rows = 0;
            PlaneGeometry(format, width, height, p, &rowBytes, &rows);
            strides[p] = rowBytes;
            sizes[p] = static_cast<int64_t>(rowBytes) * rows;
            total += sizes[p];
        }
        if (!Grow(bytes, static_cast<size_t>(total)))
            return false;
        VideoFrame f;
        f.format = format;
        f.width = width;
        f.height = height;
        uint8_t *q = bytes.data();
        for (int32_t p = 0; p < PlaneCount(format); ++p) {
            f.data[p] = q;
            f.stride[p] = strides[p];
            q += sizes[p];
        }
        *frame = f;
        return true;
    }
};

bool ScalePlane(const PlaneScale &plane, VideoScratch &scratch)
{
    return VideoScaler::Plane(rows::ActiveRows(), plane, scratch);
}

VideoResult ScaleVideoFrame(const ConstVideoFrame &source, const VideoFrame &target, FitMode mode,
                            VideoScratch &scratch)
{
    return VideoScaler::Frame(source, target, mode, scratch);
}

}  // namespace qvx
