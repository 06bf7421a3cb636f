#include "formats/file_extension.h"

#include <cwchar>

#include <gtest/gtest.h>

using namespace qvx;

TEST(PathExtension, FromTheLastDotOfTheLastElement)
{
    struct Case {
        const wchar_t *path;
        const wchar_t *extension;
        bool bmp;
    } cases[] = {
        {L"a.bmp", L".bmp", true},
        {L"B.BMP", L".BMP", true},
        {L"c.txt", L".txt", false},
        {L"dir.x\\file", L"", false},
        {L"dir.bmp/file", L"", false},
        {L"\\x\\.bmp", L".bmp", true},
        {L"C:pic.bmp", L".bmp", true},
        {L"C:\\pics\\Holiday.Bmp", L".Bmp", true},
        {L"a.bmp.txt", L".txt", false},
        {L"a.txt.bmp", L".bmp", true},
        {L"/unix/style.bmp", L".bmp", true},
        {L"name.bmpx", L".bmpx", false},
        {L"name.bm", L".bm", false},
        {L"bmp", L"", false},
        {L"trailing.", L".", false},
        {L"", L"", false},
    };
    for (const Case &c : cases) {
        const wchar_t *ext = FindPathExtension(c.path);
        ASSERT_NE(ext, nullptr);
        EXPECT_EQ(std::wcscmp(ext, c.extension), 0) << testing::PrintToString(c.path);
        EXPECT_EQ(HasBmpExtension(c.path), c.bmp) << testing::PrintToString(c.path);
    }
    EXPECT_EQ(FindPathExtension(nullptr), nullptr);
    EXPECT_FALSE(HasBmpExtension(nullptr));
}

TEST(PathExtension, ImageExtensionsOfTheCameraPage)
{
    struct Case {
        const wchar_t *path;
        bool image;
    } cases[] = {
        {L"a.bmp", true},     {L"b.PNG", true},      {L"C:\\x\\c.Jpeg", true}, {L"d.jpe", true},
        {L"e.tif", true},     {L"f.tiff", true},     {L"g.gif", true},         {L"h.dib", true},
        {L"i.jp", false},     {L"j.pngx", false},    {L"k.txt", false},        {L"png", false},
        {L"dir.png\\x", false}, {L"trailing.", false}, {L"", false},           {nullptr, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HasImageExtension(c.path), c.image) << (c.path ? c.path : L"(null)");
}
