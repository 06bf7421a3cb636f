#include "hostkit/dib.h"

HBITMAP CreateDib(HDC dc, LONG width, LONG height, WORD bitCount, void **bitsOut)
{
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } info = {};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = height;
    info.header.biPlanes = 1;
    info.header.biBitCount = bitCount;
    info.header.biCompression = BI_RGB;
    if (bitCount <= 8) {
        info.header.biClrUsed = 1u << bitCount;
        const UINT step = 255 / (info.header.biClrUsed - 1);
        for (UINT i = 0; i < info.header.biClrUsed; ++i) {
            const BYTE level = static_cast<BYTE>(i * step);
            info.colors[i] = RGBQUAD{level, level, level, 0};
        }
    }
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitsOut)
        *bitsOut = bitmap ? bits : nullptr;
    return bitmap;
}
