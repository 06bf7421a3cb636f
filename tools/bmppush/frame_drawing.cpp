#include "tools/bmppush/frame_drawing.h"

#include <algorithm>
#include <string>

#include "hostkit/dib.h"

HBITMAP DrawFrame(HDC dc, LONG width, LONG height, long long n, long long count)
{
    HBITMAP bitmap = CreateDib(dc, width, height, 24);
    if (!bitmap)
        return nullptr;
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all = {0, 0, width, height};
    HBRUSH background = CreateSolidBrush(RGB(16, 32, 64));
    FillRect(dc, &all, background);
    DeleteObject(background);
    const LONG barWidth = std::max<LONG>(1, width / 10);
    const long long steps = count > 0 ? count : 100;
    const LONG x = static_cast<LONG>(steps > 1 ? (width - barWidth) * (n % steps) / (steps - 1) : 0);
    RECT bar = {x, 0, x + barWidth, height};
    HBRUSH barBrush = CreateSolidBrush(RGB(255, 200, 0));
    FillRect(dc, &bar, barBrush);
    DeleteObject(barBrush);
    const std::wstring label = L"frame " + std::to_wstring(n + 1);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    DrawTextW(dc, label.c_str(), -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    GdiFlush();
    SelectObject(dc, old);
    return bitmap;
}

