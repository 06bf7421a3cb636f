#pragma once
// The row functions behind the frame functions, one set a vector path. Private to media/.
//
// - rows_reference.cpp: the rows in plain C++. They define the results: every other path
//   gives the same bytes (the kernel tests run each path against them).
// - rows_sse2.cpp, rows_ssse3.cpp, rows_avx2.cpp: the same rows with one instruction set
//   each, the only files with intrinsics and target attributes (rows_sse2.h holds the
//   SSE2 helpers all three share). A vector row does what its instruction set does well
//   and hands the rest of the row (its tail, or a kind of row it does not speed up) to
//   the path below it.
// - A frame function takes one RowSet at the start of a call (SelectRows), so a call runs
//   on one path throughout and pays for the choice once.
#include <cstddef>
#include <cstdint>

#include "media/cpu_features.h"
#include "media/gray_level.h"
#include "media/video_frame.h"

namespace qvx {
namespace rows {

// ---- RGB to YUV (video_convert.h states the formulas) ----------------------------------

// BT.601 limited range in 15-bit fixed point; each chroma row sums to 0 so that a gray
// pixel gets exactly 128.
constexpr int32_t kYR = 8414, kYG = 16519, kYB = 3208;
constexpr int32_t kUR = -4857, kUG = -9535, kUB = 14392;
constexpr int32_t kVR = 14392, kVG = -12052, kVB = -2340;
constexpr int32_t kYBias = (16 << 15) + (1 << 14);
// Chroma takes sums of four pixels: a shift of 15 + 2.
constexpr int32_t kCBias = (128 << 17) + (1 << 16);

enum class YuvLayout : uint8_t { kNv12, kI420, kYuy2 };

// Where a row pair's results go. y1 is null for YUY2 (one row at a time); for NV12 u
// holds the U, V pairs and v is unused.
struct YuvRowOut {
    uint8_t *y0;
    uint8_t *y1;
    uint8_t *u;
    uint8_t *v;
};

// ---- gray levels (gray_level.h and gray_level.cpp say how the vector rows work) ---------

// A block the vector loop has written with its near pixels uncorrected, and which of
// them are: bit 2k + h of mask stands for word k of the step's vector h of X words.
struct NearBlock {
    uint8_t *out;
    uint32_t mask;
};

// Which pixel of a listed block each bit of its near mask stands for. The 16-pixel steps
// hold pixels 0..7 in vector 0 and 8..15 in vector 1, and a block of two of them has the
// second one's mask in bits 16..31. The AVX2 step holds in 128-bit lane L of vector 0,
// word 2i: pixel 4L + i and word 2i + 1: pixel 8 + 4L + i, and the 16 after those in
// vector 1.
struct StepLayout {
    uint8_t pixel[32];
};

inline constexpr StepLayout kNarrowLayout = {{0,  8,  1,  9,  2,  10, 3,  11, 4,  12, 5,  13, 6,  14, 7,  15,
                                              16, 24, 17, 25, 18, 26, 19, 27, 20, 28, 21, 29, 22, 30, 23, 31}};
inline constexpr StepLayout kWideLayout = {{0,  16, 8,  24, 1,  17, 9,  25, 2,  18, 10, 26, 3,  19, 11, 27,
                                            4,  20, 12, 28, 5,  21, 13, 29, 6,  22, 14, 30, 7,  23, 15, 31}};

// Pixels per chunk of a row: a chunk's list of near blocks (at most one per 32 pixels,
// two more at its end, and the slot written past the last) lives on the stack.
constexpr size_t kChunkPixels = 2048;
constexpr size_t kMaxNearBlocks = kChunkPixels / 32 + 3;

// GrayLevels' tables of the gray pixels (v, v, v) with level v - 1: bit v of oneLower,
// and the 16 such v, 16 copies each, in oneLowerValues.
struct GrayTables {
    const uint8_t *oneLower;
    const uint8_t (*oneLowerValues)[16];
};

// Appends a block to the near list; the entry is written either way and only counts
// when the block has near pixels, so that the usual block (none) costs no branch.
inline NearBlock *ListBlock(NearBlock *list, uint8_t *out, uint32_t mask)
{
    *list = {out, mask};
    return list + (mask != 0);
}

struct GrayAccess {
    static GrayTables Tables(const GrayLevels &levels)
    {
        return {levels.m_grayOneLower, levels.m_grayOneLowerValues};
    }
};

// A vector loop over the pixels [0, n) of a chunk, 16 <= n <= kChunkPixels: it stores the
// levels, lists the blocks with near pixels from `list` on, sets the layout of its steps
// and returns the end of the list.
using GrayVectorLoop = NearBlock *(*)(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n,
                                      NearBlock *list, const StepLayout **layout);

// Gives the near pixels of the listed blocks of a chunk, all steps of one layout, their
// exact levels. Gray() is exact for every pixel, so a pixel listed twice (overlapping
// steps) comes out right.
template <size_t Depth>
inline void FixNearPixels(const GrayLevels &levels, const StepLayout &layout, const uint8_t *src, uint8_t *dst,
                          const NearBlock *block, const NearBlock *end)
{
    for (; block != end; ++block) {
        uint8_t *const out = block->out;
        const uint8_t *const in = src + Depth * static_cast<size_t>(out - dst);
        uint32_t mask = block->mask;
        do {
            const size_t k = layout.pixel[__builtin_ctz(mask)];
            const uint8_t *p = in + Depth * k;
            out[k] = levels.Gray(p[0], p[1], p[2]);
            mask &= mask - 1;
        } while (mask != 0);
    }
}

// A row of a vector path: chunks through its loop and the fix-up, the last pixels (fewer
// than 16) through the reference row.
template <size_t Depth>
void GrayRowReference(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count);

template <size_t Depth, GrayVectorLoop Loop>
inline void GrayRowInChunks(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count)
{
    const GrayTables gray = GrayAccess::Tables(levels);
    NearBlock list[kMaxNearBlocks];
    while (count >= 16) {
        const size_t n = count < kChunkPixels ? count : kChunkPixels;
        const StepLayout *layout = &kNarrowLayout;
        const NearBlock *end = Loop(gray, src, dst, n, list, &layout);
        FixNearPixels<Depth>(levels, *layout, src, dst, list, end);
        src += Depth * n;
        dst += n;
        count -= n;
    }
    if (count != 0)
        GrayRowReference<Depth>(levels, src, dst, count);
}

// ---- scaling (video_scale.h) ---------------------------------------------------------------

constexpr int32_t kOne = 1 << 14;  // a weight of 1

// Per output sample along one axis: `taps` weights from source index start[i] on.
struct AxisFilter {
    int32_t taps;
    const int32_t *start;
    const int16_t *weights;  // [i * taps + k]
};

// ---- the row functions -------------------------------------------------------------------

struct RowSet {
    VectorPath path;
    // n 3-byte pixels to 4-byte ones; the fourth byte is left undefined.
    void (*widen24)(const uint8_t *src, uint8_t *dst, int32_t n);
    // count 4-byte pixels to 3-byte ones (the fourth byte dropped).
    void (*bgrxToBgr)(const uint8_t *src, uint8_t *dst, uint32_t count);
    // n pixels (4 bytes each, red at byte 0 when rgbOrder, else at byte 2) of a row pair
    // (p1 == p0 for YUY2 and the last row of an odd height) into out; n may be odd.
    void (*rgbToYuv)(YuvLayout layout, const uint8_t *p0, const uint8_t *p1, int32_t n, bool rgbOrder,
                     const YuvRowOut &out);
    // count pixels of 3 (4) bytes into their exact gray levels.
    void (*gray24)(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count);
    void (*gray32)(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count);
    // One source row of `channels` interleaved bytes a sample scaled by f: out[i * C + c]
    // = the weighted sum as value * 128 (<= 32640).
    void (*horizontal)(const uint8_t *src, const AxisFilter &f, int32_t outSize, int32_t channels, int16_t *out);
    // One output row: the weighted sum of `taps` intermediate rows, count values.
    void (*vertical)(const int16_t *const *rows, const int16_t *w, int32_t taps, int32_t count, uint8_t *out);
};

// The rows of a path (a path the build lacks gives the best one below it: CpuVectorPath
// never offers it).
const RowSet &SelectRows(VectorPath path);
inline const RowSet &ActiveRows()
{
    return SelectRows(ActiveVectorPath());
}

#if defined(__SSE2__)
#define BPS_HAVE_SSE2_ROWS 1
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define BPS_HAVE_X86_TARGET_ROWS 1  // SSSE3 and AVX2, by target attributes
#endif
#endif

// Each file's rows, as plain functions (rows.cpp puts them into the sets). The SSSE3 and
// AVX2 ones call code of their target from inside, so that no declaration here carries a
// target attribute.
// rows_reference.cpp
void WidenRowReference(const uint8_t *src, uint8_t *dst, int32_t n);
void BgrxToBgrReference(const uint8_t *src, uint8_t *dst, uint32_t count);
void RgbToYuvRowReference(YuvLayout layout, const uint8_t *p0, const uint8_t *p1, int32_t n, bool rgbOrder,
                          const YuvRowOut &out);
// Pixels [x, n) of the row pair (x even): the tail of the vector rows.
void RgbToYuvTailReference(YuvLayout layout, const uint8_t *p0, const uint8_t *p1, int32_t x, int32_t n,
                           bool rgbOrder, const YuvRowOut &out);
template <size_t Depth>
void GrayRowReference(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count);
void HorizontalRowReference(const uint8_t *src, const AxisFilter &f, int32_t outSize, int32_t channels,
                            int16_t *out);
// Samples [first, outSize) of a horizontal row.
void HorizontalTailReference(const uint8_t *src, const AxisFilter &f, int32_t first, int32_t outSize,
                             int32_t channels, int16_t *out);
void VerticalRowReference(const int16_t *const *rows, const int16_t *w, int32_t taps, int32_t count, uint8_t *out);
// Values [first, count) of a vertical row.
void VerticalTailReference(const int16_t *const *rows, const int16_t *w, int32_t taps, int32_t first,
                           int32_t count, uint8_t *out);
#if defined(BPS_HAVE_SSE2_ROWS)
// rows_sse2.cpp
void WidenRowSse2(const uint8_t *src, uint8_t *dst, int32_t n);
void BgrxToBgrSse2(const uint8_t *src, uint8_t *dst, uint32_t count);
void RgbToYuvRowSse2(YuvLayout layout, const uint8_t *p0, const uint8_t *p1, int32_t n, bool rgbOrder,
                     const YuvRowOut &out);
void GrayRow24Sse2(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count);
void GrayRow32Sse2(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count);
void HorizontalRowSse2(const uint8_t *src, const AxisFilter &f, int32_t outSize, int32_t channels, int16_t *out);
void VerticalRowSse2(const int16_t *const *rows, const int16_t *w, int32_t taps, int32_t count, uint8_t *out);
#endif
#if defined(BPS_HAVE_X86_TARGET_ROWS)
// rows_ssse3.cpp
void WidenRowSsse3(const uint8_t *src, uint8_t *dst, int32_t n);
void BgrxToBgrSsse3(const uint8_t *src, uint8_t *dst, uint32_t count);
void GrayRow24Ssse3(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count);
void GrayRow32Ssse3(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count);
// The SSSE3 loops, which the AVX2 rows take for chunks of fewer than 32 pixels.
NearBlock *GrayLoop24Ssse3(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n, NearBlock *list,
                           const StepLayout **layout);
NearBlock *GrayLoop32Ssse3(const GrayTables &gray, const uint8_t *p, uint8_t *d, size_t n, NearBlock *list,
                           const StepLayout **layout);
// rows_avx2.cpp
void GrayRow24Avx2(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count);
void GrayRow32Avx2(const GrayLevels &levels, const uint8_t *src, uint8_t *dst, size_t count);
#endif

// Frame functions that take their rows from a caller that already chose them (the
// scaler converts on the rows of its own call).
VideoResult ConvertVideoFrameWith(const RowSet &rows, const ConstVideoFrame &source, const VideoFrame &target);

}  // namespace rows
}  // namespace qvx
