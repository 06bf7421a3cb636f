#include "platform/imaging/image_file_decode.h"

#include <gdiplus.h>

#include <cstdint>
#include <vector>

#include "platform/imaging/gdi_object.h"

namespace gdip = Gdiplus::DllExports;

namespace {

// A GDI+ image, disposed when it goes.
class GdipImage {
public:
    GdipImage() = default;
    ~GdipImage()
    {
        if (m_bitmap)
            gdip::GdipDisposeImage(m_bitmap);
    }
    GdipImage(const GdipImage &) = delete;
    GdipImage &operator=(const GdipImage &) = delete;

    Gdiplus::GpBitmap *Get() const { return m_bitmap; }
    Gdiplus::GpBitmap **Slot() { return &m_bitmap; }

private:
    Gdiplus::GpBitmap *m_bitmap = nullptr;
};

// A block from PixelBlockFunctions, given back unless detached.
class BlockOwner {
public:
    BlockOwner(const PixelBlockFunctions &blocks, size_t bytes) : m_blocks(blocks), m_block(blocks.allocate(bytes)) {}
    ~BlockOwner()
    {
        if (m_block)
            m_blocks.release(m_block);
    }
    BlockOwner(const BlockOwner &) = delete;
    BlockOwner &operator=(const BlockOwner &) = delete;

    void *Get() const { return m_block; }
    void *Detach()
    {
        void *block = m_block;
        m_block = nullptr;
        return block;
    }

private:
    const PixelBlockFunctions &m_blocks;
    void *m_block;
};

// Whether every colour of the image is opaque: no alpha channel, and for a palette
// image no entry with alpha.
bool IsOpaque(Gdiplus::GpBitmap *bitmap)
{
    Gdiplus::PixelFormat format = 0;
    if (gdip::GdipGetImagePixelFormat(bitmap, &format) != Gdiplus::Ok)
        return false;
    if (format & (PixelFormatAlpha | PixelFormatPAlpha))
        return false;
    if (!(format & PixelFormatIndexed))
        return true;
    INT bytes = 0;
    if (gdip::GdipGetImagePaletteSize(bitmap, &bytes) != Gdiplus::Ok || bytes < static_cast<INT>(sizeof(Gdiplus::ColorPalette)))
        return false;
    std::vector<BYTE> memory(static_cast<size_t>(bytes));
    auto *palette = reinterpret_cast<Gdiplus::ColorPalette *>(memory.data());
    if (gdip::GdipGetImagePalette(bitmap, palette, bytes) != Gdiplus::Ok)
        return false;
    if (palette->Flags & Gdiplus::PaletteFlagsHasAlpha)
        return false;
    const UINT room = static_cast<UINT>((static_cast<size_t>(bytes) - offsetof(Gdiplus::ColorPalette, Entries)) /
                                        sizeof(Gdiplus::ARGB));
    for (UINT i = 0; i < palette->Count && i < room; ++i) {
        if ((palette->Entries[i] >> 24) != 0xFF)
            return false;
    }
    return true;
}

bool DecodeDirect(Gdiplus::GpBitmap *bitmap, const PixelBlockFunctions &blocks, BITMAP *out)
{
    UINT width = 0, height = 0;
    if (gdip::GdipGetImageWidth(bitmap, &width) != Gdiplus::Ok ||
        gdip::GdipGetImageHeight(bitmap, &height) != Gdiplus::Ok || width == 0 || height == 0 ||
        width > INT32_MAX || height > INT32_MAX)
        return false;
    const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
    const uint64_t bytes = stride * height;
    if (stride > INT32_MAX || bytes > INT32_MAX)
        return false;
    BlockOwner block(blocks, static_cast<size_t>(bytes));
    if (!block.Get())
        return false;
    Gdiplus::BitmapData data = {};
    data.Width = width;
    data.Height = height;
    data.Stride = static_cast<INT>(stride);
    data.PixelFormat = PixelFormat24bppRGB;
    data.Scan0 = block.Get();
    const Gdiplus::GpRect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    if (gdip::GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                                 PixelFormat24bppRGB, &data) != Gdiplus::Ok)
        return false;
    // Unlocking a read lock in the caller's buffer writes nothing back into the image.
    if (gdip::GdipBitmapUnlockBits(bitmap, &data) != Gdiplus::Ok)
        return false;
    out->bmType = 0;
    out->bmWidth = static_cast<LONG>(width);
    out->bmHeight = static_cast<LONG>(height);
    out->bmWidthBytes = static_cast<LONG>(stride);
    out->bmPlanes = 1;
    out->bmBitsPixel = 24;
    out->bmBits = block.Detach();
    return true;
}

bool DecodeThroughBitmapHandle(Gdiplus::GpBitmap *bitmap, const PixelBlockFunctions &blocks, BITMAP *out)
{
    GdiObject<HBITMAP> handle;
    if (gdip::GdipCreateHBITMAPFromBitmap(bitmap, handle.ReleaseAndGetAddressOf(), 0) != Gdiplus::Ok || !handle)
        return false;
    BITMAP description = {};
    if (GetObjectW(handle.Get(), sizeof(description), &description) == 0 || description.bmHeight <= 0 ||
        description.bmWidth <= 0 || description.bmWidthBytes <= 0 || description.bmPlanes != 1 ||
        (description.bmBitsPixel != 24 && description.bmBitsPixel != 32))
        return false;
    const uint64_t bytes = static_cast<uint64_t>(description.bmWidthBytes) * description.bmHeight;
    if (bytes > INT32_MAX)
        return false;
    BlockOwner block(blocks, static_cast<size_t>(bytes));
    if (!block.Get())
        return false;
    // GetBitmapBits copies WORD-aligned rows while GetObjectW reports the DIB
    // section's DWORD-aligned stride, so the rows lie copied / height bytes apart.
    const LONG copied = GetBitmapBits(handle.Get(), static_cast<LONG>(bytes), block.Get());
    const int64_t pixelBytes = (static_cast<int64_t>(description.bmWidth) * description.bmBitsPixel + 7) / 8;
    if (copied <= 0 || copied % description.bmHeight != 0 || copied / description.bmHeight < pixelBytes)
        return false;
    description.bmWidthBytes = copied / description.bmHeight;
    description.bmBits = block.Detach();
    *out = description;
    return true;
}

}  // namespace

bool DecodeImageFileToBlock(const wchar_t *path, const PixelBlockFunctions &blocks, BITMAP *out,
                            ImageDecodeRoute route, ImageDecodeRoute *taken)
{
    if (!out)
        return false;
    *out = BITMAP{};
    if (!path || !blocks.allocate || !blocks.release)
        return false;
    GdipImage image;
    if (gdip::GdipCreateBitmapFromFile(path, image.Slot()) != Gdiplus::Ok || !image.Get())
        return false;
    if (route == ImageDecodeRoute::Automatic)
        route = IsOpaque(image.Get()) ? ImageDecodeRoute::Direct : ImageDecodeRoute::BitmapHandle;
    const bool decoded = route == ImageDecodeRoute::Direct ? DecodeDirect(image.Get(), blocks, out)
                                                           : DecodeThroughBitmapHandle(image.Get(), blocks, out);
    if (!decoded) {
        *out = BITMAP{};
        return false;
    }
    if (taken)
        *taken = route;
    return true;
}
