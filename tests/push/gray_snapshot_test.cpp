// Gray snapshots through the parameter interface of the shipped module: the saved
// .bmp byte for byte, and what survives a refused take or a failed save.
#include "tests/support/push_source_fixture.h"

namespace {

using GraySnapshotTest = PushSourceTest;
using Bytes = std::vector<BYTE>;

// Reads a little-endian number of up to 4 bytes, starting from its last byte. For the bytes 42 4D
// and size 2, value becomes 0x4D and then 0x4D42. There is no range check, so the caller must know
// that the file is long enough.
uint32_t Field(const Bytes &file, size_t offset, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | file[offset + i];
    return value;
}

// The whole file: the 54 header bytes field by field, the gray palette, and then
// `pixelArea`, the stored rows (bottom row first, each padded to 4 bytes).
void ExpectGrayBmp(const Bytes &file, uint32_t width, uint32_t height, const Bytes &pixelArea)
{
    // Rounds the row length up to a multiple of 4, at one byte per pixel: width 3 gives 6 & ~3 =
    // 4, and width 4 gives 7 & ~3 = 4.
    const uint32_t stride = (width + 3) & ~3u;
    // The pixels start at 1078 = 54 header bytes + 256 palette entries of 4 bytes. A 4 x 2 image
    // thus makes a file of 1078 + 4 * 2 = 1086 bytes.
    const uint32_t size = 1078 + stride * height;
    // Must stay ahead of the reads below, which index the file without checks. On a mismatch it
    // leaves this function only; the calling test goes on.
    ASSERT_EQ(file.size(), size);
    const struct {
        size_t offset;
        int size;
        uint32_t value;
        const char *name;
    } headers[] = {
        {0, 2, 0x4D42, "bfType"},       {2, 4, size, "bfSize"},           {6, 2, 0, "bfReserved1"},
        {8, 2, 0, "bfReserved2"},       {10, 4, 1078, "bfOffBits"},       {14, 4, 40, "biSize"},
        {18, 4, width, "biWidth"},      {22, 4, height, "biHeight"},      {26, 2, 1, "biPlanes"},
        {28, 2, 8, "biBitCount"},       {30, 4, 0, "biCompression"},      {34, 4, 0, "biSizeImage"},
        {38, 4, 3780, "biXPelsPerMeter"}, {42, 4, 3780, "biYPelsPerMeter"}, {46, 4, 256, "biClrUsed"},
        {50, 4, 0, "biClrImportant"},
    };
    // Running end of the fields seen so far. A gap, an overlap or a row out of order in the table
    // stops the check, and the final value proves that all 54 bytes were covered.
    size_t next = 0;
    for (const auto &field : headers) {
        ASSERT_EQ(field.offset, next) << "the table covers every header byte";
        next += field.size;
        EXPECT_EQ(Field(file, field.offset, field.size), field.value) << field.name;
    }
    ASSERT_EQ(next, 54u);
    // Each entry holds blue, green and red equal to its index and a zero fourth byte, so entry 1
    // reads as 0x00010101. A pixel's index is therefore its gray level.
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(Field(file, 54 + 4 * i, 4), i | i << 8 | i << 16) << "palette entry " << i;
    EXPECT_EQ(Bytes(file.begin() + 1078, file.end()), pixelArea);
}

// The members are in the order blue, green, red, so {0, 0, 255} is pure red.
const Bgr kWhite = {255, 255, 255};
const Bgr kBlack = {0, 0, 0};

// Gray levels of these, by (g * 0.587 + b * 0.114) + r * 0.299 truncated:
// (254,254,254) 253; blue 10 green 20 red 30: 21; red 255: 76; green 255: 149;
// blue 255: 29; blue 200 green 100 red 50: 96.
const std::vector<Bgr> kFourByTwo = {kBlack, kWhite, {254, 254, 254}, {10, 20, 30},
                                     {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {200, 100, 50}};
// The second row of kFourByTwo comes first: red 76, green 149, blue 29 and the mixed color 96,
// then the top row. Truncation matters here: {10, 20, 30} sums to 11.74 + 1.14 + 8.97 = 21.85 and
// must give 21, not 22.
const Bytes kFourByTwoPixels = {76, 149, 29, 96, 0, 255, 253, 21};  // bottom row first

TEST_F(GraySnapshotTest, SavedFileIsTheGrayImageByteForByte)
{
    // The widths cover rows with and without padding. In the 32-bit 3 x 2 case the bottom row red,
    // black, green is stored as 76, 0, 149 and one zero, followed by the top row 21, 255, 253 and
    // one zero.
    const struct {
        const char *name;
        int width, height;
        WORD bitCount;
        std::vector<Bgr> pixels;  // top row first
        Bytes pixelArea;          // as stored: bottom row first, rows padded
    } cases[] = {
        {"1x1 white, 32 bits", 1, 1, 32, {kWhite}, {255, 0, 0, 0}},
        {"4x2, rows need no padding", 4, 2, 24, kFourByTwo, kFourByTwoPixels},
        {"3x2, top white, bottom black", 3, 2, 24, {kWhite, kWhite, kWhite, kBlack, kBlack, kBlack},
         {0, 0, 0, 0, 255, 255, 255, 0}},
        {"3x2, 32 bits", 3, 2, 32, {{10, 20, 30}, kWhite, {254, 254, 254}, {0, 0, 255}, kBlack, {0, 255, 0}},
         {76, 0, 149, 0, 21, 255, 253, 0}},
        {"1x1 equal triple 254", 1, 1, 24, {{254, 254, 254}}, {253, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedBitmap bitmap(MakeDib(c.width, c.height, c.bitCount, c.pixels, 0x7F));
        ASSERT_NE(bitmap.Get(), nullptr);
        // Every case needs its own take, because a successful save discards the snapshot.
        ASSERT_EQ(TakeSnapshot(bitmap.Address()), S_OK);
        const std::wstring path = TempPath(L"snapshot.bmp");
        ASSERT_EQ(SaveSnapshot(path.c_str()), S_OK);
        ExpectGrayBmp(ReadWholeFile(path), c.width, c.height, c.pixelArea);
    }
}

TEST_F(GraySnapshotTest, TheFourthByteOfA32BitSourceNeverCounts)
{
    Bytes files[3];
    const struct {
        WORD bitCount;
        BYTE fourthByte;
    } sources[] = {{24, 0}, {32, 0x00}, {32, 0xFF}};
    // The first pass, from the 24-bit source, sets the reference; the other two differ from it
    // only in depth and in the value of the fourth byte.
    for (int i = 0; i < 3; ++i) {
        ScopedBitmap bitmap(MakeDib(4, 2, sources[i].bitCount, kFourByTwo, sources[i].fourthByte));
        ASSERT_EQ(TakeSnapshot(bitmap.Address()), S_OK);
        const std::wstring path = TempPath(L"depth.bmp");
        ASSERT_EQ(SaveSnapshot(path.c_str()), S_OK);
        files[i] = ReadWholeFile(path);
    }
    // Checks the first file against known pixels before the others are compared with it, so three
    // files that are wrong in the same way cannot pass.
    ExpectGrayBmp(files[0], 4, 2, kFourByTwoPixels);
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[2], files[0]);
}

TEST_F(GraySnapshotTest, TheLaterTakeWinsAndTheQueueIsNotTouched)
{
    // A frame size of its own and an empty queue: snapshots have nothing to do with either.
    ASSERT_EQ(SetConfig(8, 4, 400000), S_OK);
    // The two bitmaps differ in size, so anything left over from the first take would show in the
    // file's length or headers.
    ScopedBitmap first(MakeDib(1, 1, 32, {kWhite}));
    ScopedBitmap second(MakeDib(4, 2, 24, kFourByTwo));
    ASSERT_EQ(TakeSnapshot(first.Address()), S_OK);
    ASSERT_EQ(TakeSnapshot(second.Address()), S_OK);
    EXPECT_EQ(ShortValue(BPS_QueueNotEmpty), 0);

    // An existing, longer file of that name is replaced, not overwritten in part.
    const std::wstring path = TempPath(L"replaced.bmp");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Longer than the 1086 bytes of the expected file, so a tail left from the old contents would
    // fail the size check.
    const Bytes junk(5000, 0xEE);
    DWORD written = 0;
    WriteFile(file, junk.data(), static_cast<DWORD>(junk.size()), &written, nullptr);
    // The file was opened without sharing, so the handle has to be closed before SaveSnapshot can
    // open the same path.
    CloseHandle(file);

    ASSERT_EQ(SaveSnapshot(path.c_str()), S_OK);
    ExpectGrayBmp(ReadWholeFile(path), 4, 2, kFourByTwoPixels);
}

TEST_F(GraySnapshotTest, ARefusedTakeKeepsTheEarlierSnapshot)
{
    HBITMAP deletedHandle = MakeDib(2, 2, 24);
    DeleteObject(deletedHandle);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HBITMAP eventHandle = reinterpret_cast<HBITMAP>(event);
    HBITMAP nullHandle = nullptr;
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HBITMAP brushHandle = reinterpret_cast<HBITMAP>(brush);
    // These three are live bitmaps of a depth that is not served, which gives a different error
    // from a handle that is no usable bitmap at all.
    ScopedBitmap eightBits(MakeDib(4, 2, 8));
    ScopedBitmap sixteenBits(MakeDib(4, 2, 16));
    ScopedBitmap oneBit(CreateBitmap(4, 2, 1, 1, nullptr));
    ASSERT_NE(eightBits.Get(), nullptr);
    ASSERT_NE(sixteenBits.Get(), nullptr);
    ASSERT_NE(oneBit.Get(), nullptr);

    const struct {
        const char *name;
        HBITMAP *handle;
        HRESULT result;
    } refused[] = {
        {"8 bits", eightBits.Address(), VFW_E_INVALID_FILE_FORMAT},
        {"16 bits", sixteenBits.Address(), VFW_E_INVALID_FILE_FORMAT},
        {"1 bit", oneBit.Address(), VFW_E_INVALID_FILE_FORMAT},
        {"deleted bitmap", &deletedHandle, E_FAIL},
        {"event handle", &eventHandle, E_FAIL},
        {"null handle", &nullHandle, E_FAIL},
        {"no handle pointer", nullptr, E_POINTER},
        // Not a bitmap handle, although GetObjectW would describe it.
        {"brush", &brushHandle, E_FAIL},
    };
    ScopedBitmap white(MakeDib(1, 1, 32, {kWhite}));
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // Taken anew in each pass, since the save at the end of the previous one used the snapshot
        // up. It is a single white pixel, so the kept file must hold 255 and three padding bytes.
        ASSERT_EQ(TakeSnapshot(white.Address()), S_OK);
        EXPECT_EQ(TakeSnapshot(c.handle), c.result);
        const std::wstring path = TempPath(L"kept.bmp");
        ASSERT_EQ(SaveSnapshot(path.c_str()), S_OK);
        ExpectGrayBmp(ReadWholeFile(path), 1, 1, {255, 0, 0, 0});
    }
    CloseHandle(event);
    DeleteObject(brush);
}

TEST_F(GraySnapshotTest, SavingWithoutASnapshotWritesNothing)
{
    const std::wstring never = TempPath(L"never.bmp");
    // E_UNEXPECTED stands for having no snapshot. The path itself is usable, and still no empty
    // file may be left there.
    EXPECT_EQ(SaveSnapshot(never.c_str()), E_UNEXPECTED);  // none taken yet
    EXPECT_FALSE(FileExists(never));

    ScopedBitmap white(MakeDib(1, 1, 32, {kWhite}));
    ASSERT_EQ(TakeSnapshot(white.Address()), S_OK);
    const std::wstring saved = TempPath(L"saved.bmp");
    ASSERT_EQ(SaveSnapshot(saved.c_str()), S_OK);
    EXPECT_EQ(SaveSnapshot(never.c_str()), E_UNEXPECTED);  // a save discards it
    EXPECT_FALSE(FileExists(never));
}

TEST_F(GraySnapshotTest, AFailedSaveKeepsTheSnapshotForARetry)
{
    ScopedBitmap bitmap(MakeDib(4, 2, 24, kFourByTwo));
    ASSERT_EQ(TakeSnapshot(bitmap.Address()), S_OK);

    EXPECT_EQ(SaveSnapshot(nullptr), E_INVALIDARG);
    EXPECT_EQ(SaveSnapshot(L""), E_INVALIDARG);
    // Only the path is formed and the folder is never created, so Windows reports a missing path
    // rather than a missing file.
    const std::wstring missingFolder = TempPath(L"no-such-folder");
    const std::wstring inMissingFolder = missingFolder + L"\\snapshot.bmp";
    EXPECT_EQ(SaveSnapshot(inMissingFolder.c_str()), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(FileExists(inMissingFolder));

    const std::wstring path = TempPath(L"retry.bmp");
    // Succeeds only if none of the three failed saves above dropped the snapshot; otherwise the
    // result would be E_UNEXPECTED, as after a successful save.
    ASSERT_EQ(SaveSnapshot(path.c_str()), S_OK);
    ExpectGrayBmp(ReadWholeFile(path), 4, 2, kFourByTwoPixels);
}

}  // namespace
