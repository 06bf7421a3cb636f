#include "camera/no_feed_frame.h"

#include <utility>

namespace {

const COLORREF kBackground = RGB(24, 24, 32);
const COLORREF kBorder = RGB(110, 110, 120);
const COLORREF kText = RGB(200, 200, 200);

}  // namespace

bool CNoFeedFrame::Draw(LONG width, LONG height)
{
    if (m_bitmap && m_source.width == width && m_source.height == height)
        return true;
    m_bitmap.Reset();
    m_source = qvx::ConstVideoFrame();
    if (width <= 0 || height <= 0)
        return false;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first, as a bitmap's bits are described
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    GdiObject<HBITMAP> bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    HDC dc = CreateCompatibleDC(nullptr);
    if (!bitmap || !bits || !dc) {
        if (dc)
            DeleteDC(dc);
        return false;
    }
    const HGDIOBJ oldBitmap = SelectObject(dc, bitmap.Get());
    RECT all = {0, 0, width, height};
    GdiObject<HBRUSH> background(CreateSolidBrush(kBackground));
    GdiObject<HBRUSH> border(CreateSolidBrush(kBorder));
    if (background)
        FillRect(dc, &all, background.Get());
    // A border a few pixels thick, so even a tiny frame is told apart from black.
    const LONG thickness = height / 60 > 1 ? height / 60 : 1;
    if (border) {
        RECT edges[4] = {{0, 0, width, thickness},
                         {0, height - thickness, width, height},
                         {0, 0, thickness, height},
                         {width - thickness, 0, width, height}};
        for (const RECT &edge : edges)
            FillRect(dc, &edge, border.Get());
    }
    // Text about a tenth of the height, as long as it fits across.
    LONG textHeight = height / 10;
    if (textHeight * 7 > width)
        textHeight = width / 7;
    if (textHeight >= 6) {
        GdiObject<HFONT> font(CreateFontW(-textHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                          DEFAULT_PITCH | FF_SWISS, L"Arial"));
        const HGDIOBJ oldFont = font ? SelectObject(dc, font.Get()) : nullptr;
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, kText);
        DrawTextW(dc, L"No live feed", -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (oldFont)
            SelectObject(dc, oldFont);
    }
    GdiFlush();
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);

    m_bitmap = std::move(bitmap);
    qvx::DescribeBitmapBits(width, height, width * 4, 32, bits, &m_source);
    return true;
}
