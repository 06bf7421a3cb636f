// The feeder's file decode: a plain BMP gives, byte for byte, the picture GDI+ gives
// for the same file, in every row order, padding and depth; anything unusual is left
// to GDI+.
#include "push/picture_file_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/bmp_headers.h"
#include "platform/imaging/gdiplus_session.h"
#include "tests/support/graph_helpers.h"

using namespace qvx;

namespace {

// The nothrow form gives null instead of an exception when memory runs out. A block from this
// new[] must go back through the matching delete[], so Keep has to get the same pair as the
// decoder.
PixelBlockFunctions HeapBlocks()
{
    return {[](size_t bytes) -> void * { return new (std::nothrow) uint8_t[bytes]; },
            [](void *block) { delete[] static_cast<uint8_t *>(block); }};
}

// A BMP file: 40-byte header of `headerSize` (larger ones zero-filled), `bits` per
// pixel, distinct bytes per pixel, the fourth byte of a 32-bit pixel from `alpha`.
std::vector<uint8_t> BmpFile(int width, int height, uint16_t bits, int alpha, uint32_t headerSize = 40,
                             uint32_t compression = 0, uint32_t coloursUsed = 0, long cutTo = -1)
{
    const int rows = height < 0 ? -height : height;
    // Rows are rounded up to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 * 4 = 12
    // bytes, of which 9 hold pixels and 3 are padding.
    const uint32_t stride = (static_cast<uint32_t>(width) * bits + 31) / 32 * 4;
    const uint32_t palette = coloursUsed * 4;
    const uint32_t offset = 14 + headerSize + palette;
    std::vector<uint8_t> file(offset + stride * rows, 0xCD);  // the padding too
    BmpHeaderFields fields = {static_cast<uint32_t>(file.size()), offset, width, height, bits, coloursUsed, 2835};
    uint8_t headers[kBmpHeadersSize];
    WriteBmpHeaders(fields, headers);
    std::memcpy(file.data(), headers, kBmpHeadersSize);
    std::memset(file.data() + kBmpHeadersSize, 0, offset - kBmpHeadersSize);
    // Only the low byte is patched, here and for the compression at byte 30, so both values must
    // stay below 256.
    file[14] = static_cast<uint8_t>(headerSize);
    file[14 + 16] = static_cast<uint8_t>(compression);
    for (int r = 0; r < rows; ++r) {
        // Rows are numbered in file order: r = 0 is the bottom of the picture when the height is
        // positive and the top when it is negative.
        uint8_t *row = file.data() + offset + r * stride;
        for (int x = 0; x < width; ++x) {
            uint8_t *p = row + x * (bits / 8);
            // Each channel has its own multipliers, so swapped channels or reversed rows change
            // the bytes: pixel x = 1, r = 0 is 8, 13, 16. At 8 bits the pixels are one byte apart
            // and these writes overlap; with 6 pixels the last one reaches byte 7, still inside
            // the 8-byte row.
            p[0] = static_cast<uint8_t>(7 * x + 3 * r + 1);
            p[1] = static_cast<uint8_t>(11 * x + 5 * r + 2);
            p[2] = static_cast<uint8_t>(13 * x + 17 * r + 3);
            if (bits == 32)
                p[3] = static_cast<uint8_t>(alpha >= 0 ? alpha : (x * 37 + r) & 0xFF);
        }
    }
    // The header still states the full size. The 6 x 4 case has 20-byte rows, so cutting 134 bytes
    // to 114 leaves three rows and nothing of the fourth.
    if (cutTo >= 0)
        file.resize(static_cast<size_t>(cutTo));
    return file;
}

struct Decoded {
    bool ok = false;
    BITMAP picture = {};
    std::vector<uint8_t> rows;  // the picture's bytes, without row padding
};

// Copies the rows out and frees the block, so bmBits in the result must not be followed. The
// picture has to come in by reference: callers fill it within the first argument of the same call,
// and a copy could be taken before the decode has run. After a failed decode nothing is read or
// released.
Decoded Keep(bool ok, const BITMAP &picture, const PixelBlockFunctions &blocks)
{
    Decoded d;
    d.ok = ok;
    d.picture = picture;
    if (ok) {
        const size_t used = static_cast<size_t>(picture.bmWidth) * picture.bmBitsPixel / 8;
        for (LONG r = 0; r < picture.bmHeight; ++r) {
            // Steps by the block's own row width but takes only the used bytes, since the two
            // decoders' padding need not agree.
            const uint8_t *row = static_cast<const uint8_t *>(picture.bmBits) + r * picture.bmWidthBytes;
            d.rows.insert(d.rows.end(), row, row + used);
        }
        blocks.release(picture.bmBits);
    }
    return d;
}

}  // namespace

TEST(PictureFileDecode, PlainBmpsGiveWhatGdiplusGivesAndTheRestGoesToGdiplus)
{
    GdiplusSession session;
    ASSERT_TRUE(session.Started());
    const std::wstring dir = TempDirectory(L"picture_file_decode");
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        bool plain;  // taken by the plain route
    } cases[] = {
        {"1 x 1, 24 bits (3 bytes of padding)", BmpFile(1, 1, 24, 0), true},
        {"2 x 3, 24 bits (2 bytes of padding)", BmpFile(2, 3, 24, 0), true},
        {"3 x 2 top-down, 24 bits (3 bytes of padding)", BmpFile(3, -2, 24, 0), true},
        {"4 x 5, 24 bits (no padding)", BmpFile(4, 5, 24, 0), true},
        {"70 x 46, 24 bits (2 bytes of padding)", BmpFile(70, 46, 24, 0), true},
        {"641 x 3 top-down, 24 bits", BmpFile(641, -3, 24, 0), true},
        {"5 x 4, 32 bits, fourth byte 0", BmpFile(5, 4, 32, 0), true},
        {"5 x 4 top-down, 32 bits, fourth byte 255", BmpFile(5, -4, 32, 255), true},
        {"7 x 3, 32 bits, fourth byte varied", BmpFile(7, 3, 32, -1), true},
        {"8 bits with a palette", BmpFile(6, 4, 8, 0, 40, 0, 256), false},
        {"24 bits with a colour table", BmpFile(6, 4, 24, 0, 40, 0, 16), false},
        {"32 bits, bit fields", BmpFile(6, 4, 32, 0, 40, 3), false},
        {"a V5 header", BmpFile(6, 4, 24, 0, 124), false},
        {"cut in its last row", BmpFile(6, 4, 24, 0, 40, 0, 0, 54 + 3 * 20), false},
    };
    // One buffer serves all cases, so a small file also follows a larger one: 134 bytes for 5 x 4
    // after 5826 for 641 x 3.
    ImageFileBuffer buffer;
    const PixelBlockFunctions blocks = HeapBlocks();
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = dir + L"\\case" + std::to_wstring(++number) + L".bmp";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, c.file.data(), static_cast<DWORD>(c.file.size()), &written, nullptr);
        // The file was opened without sharing, so it must be closed before either decoder can open
        // it.
        CloseHandle(file);

        BITMAP ours = {}, theirs = {};
        bool plain = false;
        const Decoded mine = Keep(DecodePictureFile(path.c_str(), buffer, blocks, &ours, &plain), ours, blocks);
        const Decoded gdiplus = Keep(DecodeImageFileToBlock(path.c_str(), blocks, &theirs), theirs, blocks);
        // Deleted ahead of the checks, because a failed ASSERT leaves the test at once and would
        // leave the file behind.
        DeleteFileW(path.c_str());
        EXPECT_EQ(plain, c.plain);
        // A file that both refuse passes too; it has no pixels to compare.
        ASSERT_EQ(mine.ok, gdiplus.ok);
        if (!mine.ok)
            continue;
        EXPECT_EQ(mine.picture.bmWidth, gdiplus.picture.bmWidth);
        EXPECT_EQ(mine.picture.bmHeight, gdiplus.picture.bmHeight);
        EXPECT_EQ(mine.picture.bmBitsPixel, gdiplus.picture.bmBitsPixel);
        EXPECT_EQ(mine.picture.bmWidthBytes, gdiplus.picture.bmWidthBytes);
        EXPECT_TRUE(mine.rows == gdiplus.rows) << "the pixels differ";
    }
    RemoveDirectoryW(dir.c_str());
}

// The decoder's pictures from ImageMagick (tests/platform/make_decode_fixtures.sh; the
// files its own test adds to the folder are left alone, as it may be writing them):
// the plain BMPs take the plain route, and every file comes out as GDI+ gives it.
TEST(PictureFileDecode, EveryDecodeFixtureComesOutAsGdiplusGivesIt)
{
    GdiplusSession session;
    ASSERT_TRUE(session.Started());
    struct Fixture {
        const wchar_t *name;
        bool plain;
    } fixtures[] = {
        {L"rose24.bmp", true},     {L"rose32.bmp", true},  {L"granite71.bmp", true}, {L"granite1.bmp", true},
        {L"rose8.bmp", false},     {L"rose.png", false},   {L"rose_alpha.png", false}, {L"wizard.jpg", false},
        {L"netscape.gif", false},  {L"rose71.gif", false}, {L"rose.tif", false},
    };
    ImageFileBuffer buffer;
    const PixelBlockFunctions blocks = HeapBlocks();
    for (const Fixture &f : fixtures) {
        const std::wstring name = f.name;
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        // The path is relative, so the test must run from the folder that holds decode_fixtures.
        const std::wstring path = L"decode_fixtures\\" + name;
        BITMAP ours = {}, theirs = {};
        bool plain = false;
        const Decoded mine = Keep(DecodePictureFile(path.c_str(), buffer, blocks, &ours, &plain), ours, blocks);
        const Decoded gdiplus = Keep(DecodeImageFileToBlock(path.c_str(), blocks, &theirs), theirs, blocks);
        EXPECT_EQ(plain, f.plain);
        // Success is required of both here: with mere equality, a missing fixture would fail in
        // both decoders and go unnoticed.
        ASSERT_TRUE(mine.ok);
        ASSERT_TRUE(gdiplus.ok);
        EXPECT_EQ(mine.picture.bmWidth, gdiplus.picture.bmWidth);
        EXPECT_EQ(mine.picture.bmHeight, gdiplus.picture.bmHeight);
        EXPECT_EQ(mine.picture.bmBitsPixel, gdiplus.picture.bmBitsPixel);
        EXPECT_TRUE(mine.rows == gdiplus.rows) << "the pixels differ";
    }
}
