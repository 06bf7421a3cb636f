#include "media/gray_level.h"

#include "media/rows.h"

namespace qvx {

// The vector paths find every level exactly from S = 114b + 587g + 299r:
//
// 1. F = floor(S / 4) in a 16-bit lane (S <= 255000, so F <= 63750). The SSSE3 and AVX2
//    paths take the bytes (b, g, r, g) of a pixel through pmaddubsw with the weights
//    (114, 2, 23, 45), giving the words 114b + 2g <= 29580 and 23r + 45g <= 17340 (no
//    saturation), then pmaddwd with (64, 832): 64 * (114b + 2g) + 832 * (23r + 45g) =
//    64 * S < 2^24, whose bytes 1 and 2 are F. The SSE2 path computes S with pmaddwd
//    and takes bits 16..31 of S << 14.
// 2. floor(F / 250) = floor(S / 1000), since 1000 = 4 * 250.
// 3. X = floor(F * 67109 / 2^16) = mulhi(F, 1573) + F, as 67109 = 2^16 + 1573; X <= 65280.
//    With F = 250q + t, 0 <= t < 250: F * 67109 / 2^16 = 256q + t * 1.02399.. + q * 34 / 2^16,
//    so X = 256q when t = 0 and 256q + 1 <= X <= 256q + 255 otherwise. The high byte of X
//    is the level; its low byte is 0 exactly when S mod 1000 < 4.
// 4. Those pixels are "near": S may be a multiple of 1000, where the level can be one
//    lower. About 0.4% of the pixels of a photograph are near. The vector loop lists the
//    blocks holding any, without a branch, and a fix-up pass then gives those pixels
//    GrayLevels::Gray. In a block of gray pixels all are near (every gray sum is a
//    multiple of 1000, and the level is v, or v - 1 for 16 values of v): the vector step
//    corrects such a block itself, from a 256-bit table (by pshufb) or, with SSE2 alone,
//    by comparing with those 16 values.
//
// The exhaustive tests over all 2^24 colours (gray_level_test, convert_bench) check all of
// this on every path.

// The rows themselves are in rows_*.cpp (rows.h).

void GrayLevels::ConvertRow24(const uint8_t *src, uint8_t *dst, size_t count) const
{
    rows::ActiveRows().gray24(*this, src, dst, count);
}

void GrayLevels::ConvertRow32(const uint8_t *src, uint8_t *dst, size_t count) const
{
    rows::ActiveRows().gray32(*this, src, dst, count);
}

}  // namespace qvx
