#pragma once
// Whether a proposed media type describes exactly the frames the pin produces.
// Pure: it only reads the two type records and their format blocks.
#include <windows.h>
#include <dshow.h>

#include <cstddef>

// `offered` is the pin's own type (FORMAT_VideoInfo, RGB24 or RGB8 with a palette).
// A proposal matches when a downstream filter that trusts it reads exactly the
// samples we fill: same major type and subtype, a VIDEOINFOHEADER block large enough
// for its palette, the same width, height (magnitude and sign), planes, bit count and
// compression, and the same image size (0 is allowed for uncompressed RGB).
inline bool IsOfferedVideoFormat(const AM_MEDIA_TYPE &offered, const AM_MEDIA_TYPE &proposed)
{
    if (!IsEqualGUID(proposed.majortype, offered.majortype) || !IsEqualGUID(proposed.subtype, offered.subtype) ||
        !IsEqualGUID(proposed.formattype, FORMAT_VideoInfo) || !IsEqualGUID(offered.formattype, FORMAT_VideoInfo))
        return false;
    if (!proposed.pbFormat || proposed.cbFormat < sizeof(VIDEOINFOHEADER) || !offered.pbFormat ||
        offered.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    const BITMAPINFOHEADER &own = reinterpret_cast<const VIDEOINFOHEADER *>(offered.pbFormat)->bmiHeader;
    const BITMAPINFOHEADER &bih = reinterpret_cast<const VIDEOINFOHEADER *>(proposed.pbFormat)->bmiHeader;
    if (bih.biSize != sizeof(BITMAPINFOHEADER) || bih.biWidth != own.biWidth || bih.biHeight != own.biHeight ||
        bih.biPlanes != 1 || bih.biBitCount != own.biBitCount || bih.biCompression != own.biCompression)
        return false;
    if (bih.biSizeImage != own.biSizeImage && !(bih.biSizeImage == 0 && bih.biCompression == BI_RGB))
        return false;
    if (bih.biBitCount <= 8) {
        // The palette follows the header; a block too short for it would be read past.
        const DWORD maxColours = 1u << bih.biBitCount;
        const DWORD colours = bih.biClrUsed ? bih.biClrUsed : maxColours;
        if (colours > maxColours ||
            proposed.cbFormat < offsetof(VIDEOINFOHEADER, bmiHeader) + sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD))
            return false;
    }
    return true;
}
