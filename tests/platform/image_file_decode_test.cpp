// Decoding into a caller's block: the direct route hands over the same colours as the
// bitmap-handle route on every format where it is taken, and failures hold nothing.
#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imaging/gdiplus_session.h"
#include "platform/imaging/image_file_decode.h"

namespace {

const wchar_t kFixtures[] = L"decode_fixtures\\";

// Blocks from new[], counted, so a test sees every block given back.
struct CountedBlocks {
    std::atomic<int> live{0};
    PixelBlockFunctions Functions()
    {
        return {[this](size_t bytes) -> void * {
                    ++live;
                    return new BYTE[bytes];
                },
                [this](void *block) {
                    --live;
                    delete[] static_cast<BYTE *>(block);
                }};
    }
};

// A decoded picture, given back to its blocks when it goes.
struct Decoded {
    explicit Decoded(PixelBlockFunctions f) : blocks(std::move(f)) {}
    ~Decoded()
    {
        if (picture.bmBits)
            blocks.release(picture.bmBits);
    }
    bool Decode(const std::wstring &path, ImageDecodeRoute route)
    {
        return DecodeImageFileToBlock(path.c_str(), blocks, &picture, route, &taken);
    }
    const BYTE *Pixel(int x, int y) const
    {
        return static_cast<const BYTE *>(picture.bmBits) + static_cast<size_t>(y) * picture.bmWidthBytes +
               static_cast<size_t>(x) * (picture.bmBitsPixel / 8);
    }
    PixelBlockFunctions blocks;
    BITMAP picture = {};
    ImageDecodeRoute taken = ImageDecodeRoute::Automatic;
};

std::vector<char> ReadAll(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
T Field(const std::vector<char> &bytes, size_t offset)
{
    T value;
    memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// A top-down copy of a bottom-up BI_RGB file: rows reversed, biHeight negated.
std::wstring WriteTopDownCopy(const std::wstring &source, const wchar_t *name)
{
    std::vector<char> bytes = ReadAll(source);
    EXPECT_GE(bytes.size(), 54u) << "fixture missing: run the build, which makes it";
    if (bytes.size() < 54)
        return L"";
    const uint32_t offset = Field<uint32_t>(bytes, 10);
    const int32_t width = Field<int32_t>(bytes, 18);
    const int32_t height = Field<int32_t>(bytes, 22);
    const uint16_t bits = Field<uint16_t>(bytes, 28);
    const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    EXPECT_GT(height, 0);
    EXPECT_LE(offset + stride * height, bytes.size());
    std::vector<char> flipped(bytes);
    for (int32_t row = 0; row < height; ++row)
        memcpy(&flipped[offset + row * stride], &bytes[offset + (height - 1 - row) * stride], stride);
    const int32_t negative = -height;
    memcpy(&flipped[22], &negative, sizeof(negative));
    const std::wstring path = std::wstring(kFixtures) + name;
    std::ofstream(path.c_str(), std::ios::binary).write(flipped.data(), static_cast<std::streamsize>(flipped.size()));
    return path;
}

class ImageFileDecodeTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.Started()); }
    GdiplusSession session;
    CountedBlocks counted;
};

}  // namespace

// Every pixel's blue, green and red (all that reaches a frame, in colour or gray) are
// the same through both routes, and the automatic choice takes the direct one exactly
// where no alpha is involved.
TEST_F(ImageFileDecodeTest, AutomaticRouteGivesTheColoursOfTheBitmapHandleRoute)
{
    const std::wstring dir = kFixtures;
    struct Case {
        std::wstring file;
        ImageDecodeRoute expected;
    } cases[] = {
        {dir + L"rose24.bmp", ImageDecodeRoute::Direct},
        {WriteTopDownCopy(dir + L"rose24.bmp", L"rose24_topdown.bmp"), ImageDecodeRoute::Direct},
        {dir + L"rose32.bmp", ImageDecodeRoute::Direct},
        {WriteTopDownCopy(dir + L"rose32.bmp", L"rose32_topdown.bmp"), ImageDecodeRoute::Direct},
        {dir + L"rose8.bmp", ImageDecodeRoute::Direct},
        {dir + L"rose.png", ImageDecodeRoute::Direct},
        {dir + L"rose_alpha.png", ImageDecodeRoute::BitmapHandle},
        {dir + L"wizard.jpg", ImageDecodeRoute::Direct},
        {dir + L"netscape.gif", ImageDecodeRoute::Direct},
        {dir + L"rose71.gif", ImageDecodeRoute::Direct},
        {dir + L"rose.tif", ImageDecodeRoute::Direct},
        {dir + L"granite71.bmp", ImageDecodeRoute::Direct},
        {dir + L"granite1.bmp", ImageDecodeRoute::Direct},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file.begin(), c.file.end()));
        Decoded handle(counted.Functions()), automatic(counted.Functions());
        ASSERT_TRUE(handle.Decode(c.file, ImageDecodeRoute::BitmapHandle));
        ASSERT_TRUE(automatic.Decode(c.file, ImageDecodeRoute::Automatic));
        EXPECT_EQ(handle.taken, ImageDecodeRoute::BitmapHandle);
        EXPECT_EQ(automatic.taken, c.expected);
        const BITMAP &a = handle.picture, &b = automatic.picture;
        ASSERT_EQ(a.bmWidth, b.bmWidth);
        ASSERT_EQ(a.bmHeight, b.bmHeight);
        ASSERT_GT(b.bmHeight, 0);
        EXPECT_EQ(b.bmPlanes, 1);
        ASSERT_TRUE(b.bmBitsPixel == 24 || b.bmBitsPixel == 32);
        ASSERT_GE(b.bmWidthBytes, b.bmWidth * (b.bmBitsPixel / 8));
        int differing = 0;
        for (int y = 0; y < a.bmHeight; ++y) {
            for (int x = 0; x < a.bmWidth; ++x) {
                if (memcmp(handle.Pixel(x, y), automatic.Pixel(x, y), 3) != 0 && differing++ == 0)
                    ADD_FAILURE() << "first differing pixel at " << x << "," << y;
            }
        }
        EXPECT_EQ(differing, 0);
    }
    EXPECT_EQ(counted.live, 0) << "every block went back";
}

// Decoding from a kept buffer gives exactly the bytes of decoding by name, on every
// fixture and both routes; files over the cap go by name and still decode; the buffer
// is kept (not shrunk) from one file to the next.
TEST_F(ImageFileDecodeTest, MemoryRouteGivesTheBytesOfTheFileRoute)
{
    const std::wstring dir = kFixtures;
    const std::wstring files[] = {dir + L"rose24.bmp",
                                  WriteTopDownCopy(dir + L"rose24.bmp", L"rose24_topdown.bmp"),
                                  dir + L"rose32.bmp",
                                  dir + L"rose8.bmp",
                                  dir + L"rose.png",
                                  dir + L"rose_alpha.png",
                                  dir + L"wizard.jpg",
                                  dir + L"netscape.gif",
                                  dir + L"rose71.gif",
                                  dir + L"rose.tif",
                                  dir + L"granite71.bmp",
                                  dir + L"granite1.bmp"};
    ImageFileBuffer buffer;
    ImageFileBuffer tiny(16);  // every fixture is over this cap
    size_t capacity = 0;
    for (const std::wstring &file : files) {
        for (ImageDecodeRoute route : {ImageDecodeRoute::Automatic, ImageDecodeRoute::BitmapHandle}) {
            SCOPED_TRACE(std::string(file.begin(), file.end()) + ", route " + std::to_string(static_cast<int>(route)));
            Decoded byName(counted.Functions()), fromMemory(counted.Functions()), overCap(counted.Functions());
            ASSERT_TRUE(byName.Decode(file, route));
            bool memory = false;
            ASSERT_TRUE(DecodeImageFileToBlock(file.c_str(), buffer, fromMemory.blocks, &fromMemory.picture, route,
                                               &fromMemory.taken, &memory));
            EXPECT_TRUE(memory);
            EXPECT_GE(buffer.Capacity(), capacity);
            capacity = buffer.Capacity();
            ASSERT_TRUE(DecodeImageFileToBlock(file.c_str(), tiny, overCap.blocks, &overCap.picture, route,
                                               &overCap.taken, &memory));
            EXPECT_FALSE(memory);
            for (const Decoded *other : {&fromMemory, &overCap}) {
                const BITMAP &a = byName.picture, &b = other->picture;
                EXPECT_EQ(other->taken, byName.taken);
                ASSERT_EQ(a.bmWidth, b.bmWidth);
                ASSERT_EQ(a.bmHeight, b.bmHeight);
                ASSERT_EQ(a.bmWidthBytes, b.bmWidthBytes);
                ASSERT_EQ(a.bmBitsPixel, b.bmBitsPixel);
                // The pixels of every row; the padding after them is nobody's.
                const size_t rowBytes = static_cast<size_t>(a.bmWidth) * (a.bmBitsPixel / 8);
                int differingRows = 0;
                for (LONG y = 0; y < a.bmHeight; ++y) {
                    const size_t at = static_cast<size_t>(y) * a.bmWidthBytes;
                    differingRows += memcmp(static_cast<const BYTE *>(a.bmBits) + at,
                                            static_cast<const BYTE *>(b.bmBits) + at, rowBytes) != 0;
                }
                EXPECT_EQ(differingRows, 0);
            }
        }
    }
    EXPECT_EQ(tiny.Capacity(), 0u);

    // What the file route refuses, the memory route refuses, holding nothing.
    const std::wstring garbage = dir + L"garbage_memory.png";
    std::ofstream(garbage.c_str(), std::ios::binary) << "\x89PNG not really";
    for (const std::wstring &bad : {garbage, dir + L"missing.bmp", dir}) {
        BITMAP out;
        memset(&out, 0xA5, sizeof(out));
        bool memory = true;
        EXPECT_FALSE(DecodeImageFileToBlock(bad.c_str(), buffer, counted.Functions(), &out,
                                            ImageDecodeRoute::Automatic, nullptr, &memory));
        EXPECT_FALSE(memory);
        EXPECT_EQ(out.bmBits, nullptr);
    }
    EXPECT_EQ(counted.live, 0) << "every block went back";
}

// Why alpha keeps the handle route: the handle blends colours over the black
// background, the direct route does not.
TEST_F(ImageFileDecodeTest, DirectRouteDiffersOnAlpha)
{
    const std::wstring file = std::wstring(kFixtures) + L"rose_alpha.png";
    Decoded handle(counted.Functions()), direct(counted.Functions());
    ASSERT_TRUE(handle.Decode(file, ImageDecodeRoute::BitmapHandle));
    ASSERT_TRUE(direct.Decode(file, ImageDecodeRoute::Direct));
    EXPECT_EQ(direct.taken, ImageDecodeRoute::Direct);
    int differing = 0;
    for (int y = 0; y < handle.picture.bmHeight; ++y)
        for (int x = 0; x < handle.picture.bmWidth; ++x)
            differing += memcmp(handle.Pixel(x, y), direct.Pixel(x, y), 3) != 0;
    EXPECT_GT(differing, handle.picture.bmWidth * handle.picture.bmHeight / 2);
}

TEST_F(ImageFileDecodeTest, FailuresReturnFalseWithNothingHeld)
{
    const std::wstring garbage = std::wstring(kFixtures) + L"garbage.png";
    std::ofstream(garbage.c_str(), std::ios::binary) << "\x89PNG not really";
    PixelBlockFunctions none = {[](size_t) -> void * { return nullptr; }, [](void *) {}};
    struct Case {
        const char *name;
        std::wstring file;
        bool noBlocks;
    } cases[] = {
        {"missing file", std::wstring(kFixtures) + L"missing.bmp", false},
        {"undecodable file", garbage, false},
        {"no block to be had", std::wstring(kFixtures) + L"rose24.bmp", true},
    };
    for (const Case &c : cases) {
        for (ImageDecodeRoute route : {ImageDecodeRoute::Automatic, ImageDecodeRoute::BitmapHandle, ImageDecodeRoute::Direct}) {
            SCOPED_TRACE(c.name + std::string(", route ") + std::to_string(static_cast<int>(route)));
            BITMAP out;
            memset(&out, 0xA5, sizeof(out));
            EXPECT_FALSE(DecodeImageFileToBlock(c.file.c_str(), c.noBlocks ? none : counted.Functions(), &out, route));
            EXPECT_EQ(out.bmBits, nullptr);
            EXPECT_EQ(out.bmWidth, 0);
        }
    }
    EXPECT_FALSE(DecodeImageFileToBlock(nullptr, counted.Functions(), nullptr));
    EXPECT_EQ(counted.live, 0);
}
