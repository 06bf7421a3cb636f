#include "media/video_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "media/simd_support.h"
#include "media/video_convert.h"

namespace qvx {

namespace {

constexpr int32_t kOne = 1 << 14;  // a weight of 1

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

namespace {

// Per output sample along one axis: `taps` weights from source index start[i] on.
struct AxisFilter {
    int32_t taps;
    const int32_t *start;
    const int16_t *weights;  // [i * taps + k]
};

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

// One source row scaled horizontally: out[i * C + c] = sum of src samples * weights, as
// value * 128 (<= 32640).
template <int C>
void HorizontalRow(const uint8_t *src, const AxisFilter &f, int32_t outSize, int16_t *out)
{
    if (f.taps == 1) {
        for (int32_t i = 0; i < outSize; ++i) {
            const uint8_t *p = src + C * f.start[i];
            for (int c = 0; c < C; ++c)
                out[C * i + c] = static_cast<int16_t>(p[c] << 7);
        }
        return;
    }
    if (f.taps == 2) {
        for (int32_t i = 0; i < outSize; ++i) {
            const uint8_t *p = src + C * f.start[i];
            const int32_t w0 = f.weights[2 * i], w1 = f.weights[2 * i + 1];
            for (int c = 0; c < C; ++c)
                out[C * i + c] = static_cast<int16_t>((p[c] * w0 + p[C + c] * w1 + 64) >> 7);
        }
        return;
    }
    for (int32_t i = 0; i < outSize; ++i) {
        const uint8_t *p = src + C * f.start[i];
        const int16_t *w = f.weights + static_cast<size_t>(i) * static_cast<size_t>(f.taps);
        int32_t sum[C] = {};
        for (int32_t k = 0; k < f.taps; ++k) {
            for (int c = 0; c < C; ++c)
                sum[c] += p[C * k + c] * w[k];
        }
        for (int c = 0; c < C; ++c)
            out[C * i + c] = static_cast<int16_t>((sum[c] + 64) >> 7);
    }
}

#if defined(__SSE2__)
// Bilinear rows of one or two channels, eight samples at a time: each output's two source
// samples are gathered as one 16- or 32-bit load and weighted by pmaddwd.
template <int C>
int32_t HorizontalBilinearSse2(const uint8_t *src, const AxisFilter &f, int32_t outSize, int16_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(64);
    const int32_t *start = f.start;
    const int16_t *w = f.weights;
    int32_t i = 0;
    if (C == 1) {
        for (; i + 8 <= outSize; i += 8) {
            // Each output's two source bytes as one word, inserted without a trip through memory.
            auto pairAt = [&](int k) {
                uint16_t v;
                std::memcpy(&v, src + start[i + k], 2);
                return static_cast<short>(v);
            };
            const __m128i pairs = _mm_setr_epi16(pairAt(0), pairAt(1), pairAt(2), pairAt(3), pairAt(4), pairAt(5),
                                                 pairAt(6), pairAt(7));
            const __m128i weights0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 2 * i));
            const __m128i weights1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 2 * i + 8));
            const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), weights0);
            const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), weights1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                             _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 7),
                                             _mm_srai_epi32(_mm_add_epi32(hi, round), 7)));
        }
    } else {
        // A sample pair (u, v) and its right neighbour: bytes u0 v0 u1 v1, weighted as
        // (u0, u1) and (v0, v1) after a shuffle of the words.
        for (; i + 4 <= outSize; i += 4) {
            auto quadAt = [&](int k) {
                int32_t v;
                std::memcpy(&v, src + 2 * start[i + k], 4);
                return v;
            };
            const __m128i quads = _mm_setr_epi32(quadAt(0), quadAt(1), quadAt(2), quadAt(3));
            // Words u0 v0 u1 v1 to u0 u1 v0 v1.
            const __m128i lo =
                _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpacklo_epi8(quads, zero), _MM_SHUFFLE(3, 1, 2, 0)),
                                    _MM_SHUFFLE(3, 1, 2, 0));
            const __m128i hi =
                _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpackhi_epi8(quads, zero), _MM_SHUFFLE(3, 1, 2, 0)),
                                    _MM_SHUFFLE(3, 1, 2, 0));
            // Weights (w0, w1) of each output, repeated for u and v.
            const __m128i wq = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + 2 * i));  // 4 outputs
            const __m128i wlo = _mm_unpacklo_epi32(wq, wq), whi = _mm_unpackhi_epi32(wq, wq);
            const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, wlo), round), 7);
            const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, whi), round), 7);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_packs_epi32(a, b));
        }
    }
    return i;
}
#endif

// One output row: the weighted sum of `taps` intermediate rows, count values.
void VerticalRow(const int16_t *const *rows, const int16_t *w, int32_t taps, int32_t count, uint8_t *out)
{
    int32_t x = 0;
#if defined(__SSE2__)
    if (taps == 2 && w[1] < kOne) {
        // Bilinear in 16 bits: a + (b - a) * f, the product's low bit dropped (the rows
        // carry 7 fractional bits, so this moves a result by at most 1/128 of a level).
        const __m128i f = _mm_set1_epi16(static_cast<short>(2 * w[1]));
        const __m128i half = _mm_set1_epi16(64);
        for (; x + 16 <= count; x += 16) {
            __m128i r[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[0] + x + 8 * h));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[1] + x + 8 * h));
                const __m128i t = _mm_mulhi_epi16(_mm_sub_epi16(b, a), f);
                r[h] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(t, t)), half), 7);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(r[0], r[1]));
        }
    }
    const __m128i round = _mm_set1_epi32(1 << 20);
    for (; x + 16 <= count; x += 16) {  // x is past these when the bilinear loop ran
        __m128i acc[4] = {round, round, round, round};
        for (int32_t k = 0; k < taps; k += 2) {
            const int16_t *a = rows[k] + x;
            const int16_t *b = (k + 1 < taps ? rows[k + 1] : rows[k]) + x;
            const int32_t wb = k + 1 < taps ? w[k + 1] : 0;
            const __m128i pair = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(wb) << 16 |
                                                                     static_cast<uint16_t>(w[k])));
            for (int h = 0; h < 2; ++h) {
                const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 8 * h));
                const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 8 * h));
                acc[2 * h] = _mm_add_epi32(acc[2 * h], _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), pair));
                acc[2 * h + 1] = _mm_add_epi32(acc[2 * h + 1], _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), pair));
            }
        }
        const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(acc[0], 21), _mm_srai_epi32(acc[1], 21));
        const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(acc[2], 21), _mm_srai_epi32(acc[3], 21));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < count; ++x) {
        int32_t sum = 1 << 20;
        for (int32_t k = 0; k < taps; ++k)
            sum += rows[k][x] * w[k];
        sum >>= 21;
        out[x] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
    }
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
    static bool Plane(const PlaneScale &p, VideoScratch &s)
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
                    ScaleRow(p.source + static_cast<ptrdiff_t>(j) * p.sourceStride, h, p.targetWidth, p.channels, row);
                    tags[slot] = j;
                }
                rows[k] = row;
            }
            VerticalRow(rows, v.weights + static_cast<size_t>(y) * static_cast<size_t>(vTaps), vTaps,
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

    static void ScaleRow(const uint8_t *src, const AxisFilter &h, int32_t outSize, int32_t channels, int16_t *out)
    {
        int32_t done = 0;
#if defined(__SSE2__)
        if (h.taps == 2 && channels == 1)
            done = HorizontalBilinearSse2<1>(src, h, outSize, out);
        else if (h.taps == 2 && channels == 2)
            done = HorizontalBilinearSse2<2>(src, h, outSize, out);
#endif
        const AxisFilter rest = {h.taps, h.start + done, h.weights + static_cast<size_t>(done) * h.taps};
        int16_t *o = out + static_cast<size_t>(done) * static_cast<size_t>(channels);
        switch (channels) {
        case 1:
            HorizontalRow<1>(src, rest, outSize - done, o);
            break;
        case 2:
            HorizontalRow<2>(src, rest, outSize - done, o);
            break;
        case 3:
            HorizontalRow<3>(src, rest, outSize - done, o);
            break;
        default:
            HorizontalRow<4>(src, rest, outSize - done, o);
            break;
        }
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
        if (whole && source.width == target.width && source.height == target.height)
            return ConvertVideoFrame(source, target);

        const VideoFormat working = target.format == VideoFormat::kYuy2 ? VideoFormat::kI420 : target.format;
        ConstVideoFrame from = source;
        if (source.format != working) {
            VideoFrame converted;
            if (!Packed(working, source.width, source.height, s.m_source, &converted))
                return VideoResult::kOutOfMemory;
            ConvertVideoFrame(source, converted);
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
            if (!Plane(p, s))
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
            ConvertVideoFrame(to, target);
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
    return VideoScaler::Plane(plane, scratch);
}

VideoResult ScaleVideoFrame(const ConstVideoFrame &source, const VideoFrame &target, FitMode mode,
                            VideoScratch &scratch)
{
    return VideoScaler::Frame(source, target, mode, scratch);
}

}  // namespace qvx
