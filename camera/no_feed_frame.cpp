#include "camera/no_feed_frame.h"

#include <cwchar>
#include <utility>

namespace {

const COLORREF kBackground = RGB(24, 24, 32);
const COLORREF kBorder = RGB(110, 110, 120);
const COLORREF kText = RGB(200, 200, 200);

}  // namespace

bool CNoFeedFrame::Draw(LONG width, LONG height, const wchar_t *text)
{
    if (!text)
        text = L"No live feed";
    if (m_bitmap && m_source.width == width && m_source.height == height && m_text == text)
        return true;
    m_bitmap.Reset();
    m_source = qvx::ConstVideoFrame();
    m_text.clear();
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
    const auto makeFont = [](LONG size) {
        return GdiObject<HFONT>(CreateFontW(-size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                                            DEFAULT_PITCH | FF_SWISS, L"Arial"));
    };
    if (textHeight >= 6) {
        GdiObject<HFONT> font = makeFont(textHeight);
        HGDIOBJ oldFont = font ? SelectObject(dc, font.Get()) : nullptr;
        // A longer text (a folder's name) gets a smaller font, so all of it shows.
        SIZE extent = {};
        const LONG room = width - 4 * thickness;
        if (font && room > 0 && GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &extent) &&
            extent.cx > room) {
            const LONG smaller = textHeight * room / extent.cx;
            GdiObject<HFONT> refit = makeFont(smaller >= 6 ? smaller : 6);
            if (refit) {
                SelectObject(dc, refit.Get());
                font = std::move(refit);
            }
        }
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, kText);
        DrawTextW(dc, text, -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        if (oldFont)
            SelectObject(dc, oldFont);
    }
    GdiFlush();
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);

    m_bitmap = std::move(bitmap);
    m_text = text;
    qvx::DescribeBitmapBits(width, height, width * 4, 32, bits, &m_source);
    return true;
}
