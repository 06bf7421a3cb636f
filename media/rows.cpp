// The row sets of the vector paths (rows.h). Constant tables of function addresses: no
// run-time initialisation, so any static may use them.
#include "media/rows.h"

namespace qvx {
namespace rows {

namespace {

// Maps a vector path to one complete set of row functions, held as constants that SelectRows hands
// out by reference, so a caller may keep the result. Higher sets borrow rows from lower ones: the
// AVX2 set widens with SSSE3 and scales with SSE2. The initialisers are positional, and gray24 and
// gray32 share a signature, so swapping those two would still compile.
constexpr RowSet kReferenceRows = {VectorPath::kReference, WidenRowReference, BgrxToBgrReference,
                                   RgbToYuvRowReference,   GrayRowReference<3>, GrayRowReference<4>,
                                   HorizontalRowReference, VerticalRowReference};
#if defined(BPS_HAVE_SSE2_ROWS)
constexpr RowSet kSse2Rows = {VectorPath::kSse2, WidenRowSse2,    BgrxToBgrSse2,     RgbToYuvRowSse2,
                              GrayRow24Sse2,     GrayRow32Sse2,   HorizontalRowSse2, VerticalRowSse2};
#endif
#if defined(BPS_HAVE_X86_TARGET_ROWS)
constexpr RowSet kSsse3Rows = {VectorPath::kSsse3, WidenRowSsse3,   BgrxToBgrSsse3,    RgbToYuvRowSse2,
                               GrayRow24Ssse3,     GrayRow32Ssse3,  HorizontalRowSse2, VerticalRowSse2};
constexpr RowSet kAvx2Rows = {VectorPath::kAvx2, WidenRowSsse3,  BgrxToBgrSsse3,    RgbToYuvRowSse2,
                              GrayRow24Avx2,     GrayRow32Avx2,  HorizontalRowSse2, VerticalRowSse2};
#endif

}  // namespace

const RowSet &SelectRows(VectorPath path)
{
    switch (path) {
#if defined(BPS_HAVE_X86_TARGET_ROWS)
    case VectorPath::kAvx2:
        return kAvx2Rows;
    case VectorPath::kSsse3:
        return kSsse3Rows;
#endif
#if defined(BPS_HAVE_SSE2_ROWS)
    case VectorPath::kSse2:
        return kSse2Rows;
#endif
    default:
        break;
    }
#if defined(BPS_HAVE_SSE2_ROWS)
    // A path without a case in this build lands here: with only the SSE2 rows built, kAvx2 gets
    // kSse2Rows.
    if (path != VectorPath::kReference)
        return kSse2Rows;
#endif
    return kReferenceRows;
}

}  // namespace rows
}  // namespace qvx
