#pragma once
// Numbered test frames for the live-feed channel, shared by the tests and their
// child program: every byte of frame n is a function of n and its place, so a
// reader can tell which frame it got and whether any byte is off.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/imaging/gdi_object.h"
#include "channel/channel_sender.h"
#include "channel/channel_wire.h"

// Bits a pixel of the BGR formats a bitmap is sent as.
inline uint32_t ChannelFormatBits(qvx::VideoFormat format)
{
    return qvx::ChannelBytesPerPixel(static_cast<uint32_t>(format)) * 8;
}

inline uint8_t ChannelFrameByte(uint32_t n, uint32_t x, uint32_t y, uint32_t channel)
{
    return static_cast<uint8_t>(n * 7 + x * 3 + y * 5 + channel * 11);
}

// A top-down DIB section whose byte of channel c at pixel (x, y) is byte(x, y, c).
template <typename Byte>
GdiObject<HBITMAP> MakePatternFrame(LONG width, LONG height, WORD bitsPerPixel, Byte byte)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bitsPerPixel;
    void *bits = nullptr;
    GdiObject<HBITMAP> bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap)
        return bitmap;
    const uint32_t bytesPerPixel = bitsPerPixel / 8;
    const uint32_t stride = (static_cast<uint32_t>(width) * bitsPerPixel + 31) / 32 * 4;
    auto *rows = static_cast<uint8_t *>(bits);
    for (uint32_t y = 0; y < static_cast<uint32_t>(height); ++y)
        for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x)
            for (uint32_t c = 0; c < bytesPerPixel; ++c)
                rows[y * stride + x * bytesPerPixel + c] = byte(x, y, c);
    GdiFlush();
    return bitmap;
}

// A DIB section of frame n: pixel (x, y) with channel c = ChannelFrameByte(n, x, y, c).
inline GdiObject<HBITMAP> MakeChannelFrame(uint32_t n, LONG width, LONG height, WORD bitsPerPixel)
{
    return MakePatternFrame(width, height, bitsPerPixel,
                            [n](uint32_t x, uint32_t y, uint32_t c) { return ChannelFrameByte(n, x, y, c); });
}

// Whether a copy (top row first) holds frame n (told apart modulo 256); *why names
// the first wrong byte.
inline bool CheckChannelFrame(const uint8_t *pixels, uint32_t n, uint32_t width, uint32_t height, uint32_t stride,
                              uint32_t bitsPerPixel, std::string *why)
{
    const uint32_t bytesPerPixel = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < bytesPerPixel; ++c)
                if (pixels[y * stride + x * bytesPerPixel + c] != ChannelFrameByte(n, x, y, c)) {
                    if (why)
                        *why = "frame " + std::to_string(n) + ": byte " + std::to_string(c) + " of pixel (" +
                               std::to_string(x) + ", " + std::to_string(y) + ") is " +
                               std::to_string(pixels[y * stride + x * bytesPerPixel + c]);
                    return false;
                }
    return true;
}

// One Push of a bitmap on a thread of its own, for tests that cancel or outwait it.
struct PushArgs {
    qvx::CChannelSender *feed;
    HBITMAP bitmap;
    HRESULT result;
};
inline DWORD WINAPI PushOnce(void *context)
{
    auto *args = static_cast<PushArgs *>(context);
    args->result = args->feed->Push(args->bitmap);
    return 0;
}
