#include <windows.h>
#include <gdiplus.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imaging/gdi_object.h"
#include "platform/imaging/gdiplus_session.h"
#include "tests/support/push_source_graph.h"

namespace gdip = Gdiplus::DllExports;

namespace {

DWORD ReportedGdiObjects()
{
    return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
}

// Whether GetGuiResources counts this process's GDI objects; Wine 8 always answers 0,
// and then only real Windows runs the count checks.
bool GdiObjectsCounted()
{
    const DWORD before = ReportedGdiObjects();
    HBITMAP probe = CreateBitmap(1, 1, 1, 32, nullptr);
    const DWORD during = ReportedGdiObjects();
    DeleteObject(probe);
    return during == before + 1;
}

// Colours as ARGB for GDI+; the decoded DIB holds them as blue, green, red, alpha.
const Gdiplus::ARGB kTop = 0xFF2060A0;
const Gdiplus::ARGB kBottom = 0xFFE0C010;

class ImagingTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_session.Started());
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        m_folder = std::wstring(temp) + L"bps_imaging_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_folder.c_str(), nullptr);
    }

    void TearDown() override
    {
        for (const std::wstring &file : m_files)
            DeleteFileW(file.c_str());
        RemoveDirectoryW(m_folder.c_str());
    }

    std::wstring PathOf(const wchar_t *name)
    {
        m_files.push_back(m_folder + L"\\" + name);
        return m_files.back();
    }

    // A width x height picture, top half kTop and bottom half kBottom, saved with the
    // encoder of the MIME type.
    std::wstring SavePicture(const wchar_t *name, const wchar_t *mimeType, int width, int height)
    {
        const std::wstring path = PathOf(name);
        CLSID encoder;
        EXPECT_TRUE(FindImageEncoder(mimeType, &encoder)) << "no encoder for the MIME type";
        Gdiplus::GpBitmap *bitmap = nullptr;
        EXPECT_EQ(gdip::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat24bppRGB, nullptr, &bitmap), Gdiplus::Ok);
        if (!bitmap)
            return path;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                gdip::GdipBitmapSetPixel(bitmap, x, y, y < height / 2 ? kTop : kBottom);
        }
        EXPECT_EQ(gdip::GdipSaveImageToFile(bitmap, path.c_str(), &encoder, nullptr), Gdiplus::Ok);
        gdip::GdipDisposeImage(bitmap);
        return path;
    }

    GdiplusSession m_session;
    std::wstring m_folder;
    std::vector<std::wstring> m_files;
};

void ExpectColour(const BYTE *pixel, Gdiplus::ARGB argb, int tolerance, const char *what)
{
    const int expected[3] = {int(argb & 0xFF), int((argb >> 8) & 0xFF), int((argb >> 16) & 0xFF)};
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(pixel[c] - expected[c]), tolerance) << what << ", byte " << c;
}

}  // namespace

// Pictures written by GDI+'s own encoders decode into 32-bit, one-plane bitmaps of the
// picture's size whose rows, copied out, run top row first.
TEST_F(ImagingTest, DecodesPngJpegAndBmpIntoBitmapsOfThePicturesSize)
{
    struct Case {
        const wchar_t *name, *mimeType;
        int tolerance;  // JPEG is lossy
    } cases[] = {{L"pic.png", L"image/png", 0}, {L"pic.jpg", L"image/jpeg", 12}, {L"pic.bmp", L"image/bmp", 0}};
    const int width = 48, height = 32;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        const std::wstring path = SavePicture(c.name, c.mimeType, width, height);
        GdiObject<HBITMAP> bitmap;
        ASSERT_TRUE(DecodeImageFileToHBitmap(path.c_str(), bitmap.ReleaseAndGetAddressOf()));
        ASSERT_TRUE(bitmap);
        BITMAP info = {};
        ASSERT_EQ(GetObjectW(bitmap.Get(), sizeof(info), &info), int(sizeof(info)));
        EXPECT_EQ(info.bmPlanes, 1);
        EXPECT_EQ(info.bmBitsPixel, 32);
        EXPECT_EQ(info.bmWidth, width);
        EXPECT_EQ(info.bmHeight, height);
        ASSERT_EQ(info.bmWidthBytes, width * 4);
        std::vector<BYTE> bits(static_cast<size_t>(info.bmWidthBytes) * height);
        ASSERT_NE(GetBitmapBits(bitmap.Get(), LONG(bits.size()), bits.data()), 0);
        ExpectColour(&bits[0], kTop, c.tolerance, "top left");
        ExpectColour(&bits[(height - 1) * info.bmWidthBytes + (width - 1) * 4], kBottom, c.tolerance, "bottom right");
    }
}

TEST_F(ImagingTest, FailuresLeaveNoHandleBehind)
{
    const std::wstring text = PathOf(L"notes.bmp");
    HANDLE file = CreateFileW(text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const char content[] = "not a picture, just some words\r\n";
    DWORD written = 0;
    WriteFile(file, content, sizeof(content) - 1, &written, nullptr);
    CloseHandle(file);

    const std::wstring missing = m_folder + L"\\missing.png";
    const DWORD before = ReportedGdiObjects();
    for (const std::wstring &path : {missing, text}) {
        HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
        EXPECT_FALSE(DecodeImageFileToHBitmap(path.c_str(), &bitmap));
        EXPECT_EQ(bitmap, nullptr);
    }
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
    EXPECT_FALSE(DecodeImageFileToHBitmap(nullptr, &bitmap));
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_FALSE(DecodeImageFileToHBitmap(text.c_str(), nullptr));
    if (GdiObjectsCounted()) {
        EXPECT_EQ(ReportedGdiObjects(), before);
    }
}

TEST(GdiObject, DeletesItsObjectOnceWhereverItMoves)
{
    const bool counted = GdiObjectsCounted();
    const DWORD before = ReportedGdiObjects();
    HBITMAP raw = CreateBitmap(2, 2, 1, 32, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        GdiObject<HBITMAP> first(raw);
        GdiObject<HBITMAP> second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.Get(), raw);
        GdiObject<HBITMAP> third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), raw);
        EXPECT_EQ(GetObjectType(raw), DWORD(OBJ_BITMAP));
    }
    EXPECT_EQ(GetObjectType(raw), 0u);  // deleted
    if (counted) {
        EXPECT_EQ(ReportedGdiObjects(), before);
    }

    GdiObject<HBITMAP> kept(CreateBitmap(1, 1, 1, 32, nullptr));
    HBITMAP detached = kept.Detach();
    EXPECT_FALSE(kept);
    EXPECT_EQ(GetObjectType(detached), DWORD(OBJ_BITMAP));
    DeleteObject(detached);
}
