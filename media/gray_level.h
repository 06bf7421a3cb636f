#pragma once
// Gray level of a BGR pixel: the reference conversion and a fast one that gives
// the same byte for every colour. Platform-free: no Windows headers.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvx {

namespace rows {
struct GrayAccess;
}

// The gray levels are fixed by IEEE double arithmetic in one order. x87 code would
// round to the thread's control word instead (64-bit precision in a program's main
// thread), which changes the borderline levels.
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "gray levels need SSE2 doubles: build with -msse2 -mfpmath=sse"
#endif

// (g * 0.587 + b * 0.114) + r * 0.299, each step rounded to double, truncated toward
// zero. The order and the truncation decide borderline levels: (254, 254, 254) gives 253.
inline uint8_t BgrToGray(uint8_t b, uint8_t g, uint8_t r)
{
    double v = g * 0.587;
    v = v + b * 0.114;
    v = v + r * 0.299;
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Gray levels in integer arithmetic, equal to BgrToGray for all 2^24 colours.
//
// S = 587g + 114b + 299r is the weighted sum in thousandths, exactly. The double sum of
// BgrToGray lies within about 1e-13 of S / 1000, so when S is not a multiple of 1000 its
// truncation is S / 1000 rounded down. When S is a multiple of 1000 the double may land
// just below that integer; only BgrToGray can tell. 299 is invertible modulo 1000, so for
// each (g, b) at most one red value makes S a multiple of 1000: one byte per (g, b) pair
// records whether that colour comes out one level lower. The table is built from
// BgrToGray itself.
//
// The row converters take the vector path of ActiveVectorPath() (cpu_features.h):
// they compute S / 1000 exactly for every pixel, flag the few pixels whose S may be a
// multiple of 1000, and give only those the table treatment (gray_level.cpp says how).
class GrayLevels {
public:
    // One table for the process (64 KB); built on first use (thread-safe), read-only afterwards.
    static const GrayLevels &Shared()
    {
        static const GrayLevels levels;
        return levels;
    }

    GrayLevels(const GrayLevels &) = delete;
    GrayLevels &operator=(const GrayLevels &) = delete;

    uint8_t Gray(uint8_t b, uint8_t g, uint8_t r) const
    {
        const uint32_t sum = 587u * g + 114u * b + 299u * r;
        const uint32_t level = sum / 1000;
        // No branch: the row converters call this for pixels that are exact multiples
        // about a quarter of the time, unpredictably.
        const uint32_t multiple = 0u - static_cast<uint32_t>(sum == level * 1000);
        return static_cast<uint8_t>(level - (m_oneLower[g << 8 | b] & multiple));
    }

    // count pixels of 3 bytes (blue, green, red) into count gray bytes. Reads only the
    // 3 * count source bytes and writes only the count gray bytes.
    void ConvertRow24(const uint8_t *src, uint8_t *dst, size_t count) const;
    // count pixels of 4 bytes (blue, green, red, unused) into count gray bytes.
    void ConvertRow32(const uint8_t *src, uint8_t *dst, size_t count) const;

private:
    GrayLevels()
    {
        for (uint32_t g = 0; g < 256; ++g) {
            for (uint32_t b = 0; b < 256; ++b) {
                const uint32_t partial = 587 * g + 114 * b;
                // 299 * 699 = 209001, so 699 is 299's inverse modulo 1000.
                const uint32_t r = (1000 - partial % 1000) % 1000 * 699 % 1000;
                if (r > 255)
                    continue;
                const uint32_t exact = (partial + 299 * r) / 1000;
                if (BgrToGray(static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)) != exact)
                    m_oneLower[g << 8 | b] = 1;
            }
        }
        uint32_t count = 0;
        for (uint32_t v = 0; v < 256; ++v) {
            const uint8_t c = static_cast<uint8_t>(v);
            if (BgrToGray(c, c, c) == v)
                continue;
            m_grayOneLower[v >> 3] = static_cast<uint8_t>(m_grayOneLower[v >> 3] | 1u << (v & 7));
            if (count < 16)  // there are 16 (gray_level_test lists them)
                std::memset(m_grayOneLowerValues[count++], c, 16);
        }
        for (uint32_t row = count; row < 16; ++row)  // repeats do no harm
            std::memcpy(m_grayOneLowerValues[row], m_grayOneLowerValues[0], 16);
    }

    friend struct rows::GrayAccess;  // the vector rows (rows.h)

    // 1 where the colour whose sum is a multiple of 1000 comes out one level lower,
    // indexed by g << 8 | b: a pixel's first two bytes read as a little-endian word.
    uint8_t m_oneLower[65536] = {};
    // Every gray sum is a multiple of 1000, and the gray pixel (v, v, v) has level v or
    // v - 1: the v with v - 1, as bits (v & 7 of byte v >> 3) and as rows of 16 copies.
    uint8_t m_grayOneLower[32] = {};
    uint8_t m_grayOneLowerValues[16][16] = {};
};

}  // namespace qvx
