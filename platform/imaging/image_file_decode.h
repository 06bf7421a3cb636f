#pragma once
// Decoding an image file with GDI+ straight into a pixel block that the caller's
// allocation function supplies, top row first, 24 or 32 bits per pixel.
//
// Two routes give the pixels:
// - BitmapHandle: GdipCreateHBITMAPFromBitmap (background ARGB 0), then GetBitmapBits
//   into the block; the rows lie GetBitmapBits's copied bytes / height apart.
// - Direct: GdipBitmapLockBits with ImageLockModeUserInputBuf and PixelFormat24bppRGB
//   into the block, one conversion fewer. Rows are DWORD-aligned.
// Automatic takes Direct only for pictures whose colours come out the same as through a
// bitmap handle (opaque pictures: no alpha channel and no palette entry with alpha);
// pictures with alpha are blended over the background by the handle route, so they keep it.
//
// A GDI+ session must be running on the calling thread's process. Any thread may call.
#include <windows.h>

#include <cstddef>
#include <functional>

// Where decoded pixels go. allocate gives a block of at least the bytes asked, or null;
// release takes back a block that allocate gave. They may be called on any thread and
// after their creator is gone, so they capture by value what they need.
struct PixelBlockFunctions {
    std::function<void *(size_t bytes)> allocate;
    std::function<void(void *block)> release;
};

enum class ImageDecodeRoute { Automatic, BitmapHandle, Direct };

// Decodes `path` into a new block: on success *out describes it (bmWidth, bmHeight > 0,
// bmWidthBytes, bmPlanes 1, bmBitsPixel 24 or 32, bmBits the block, which the caller
// then owns) and, if `taken` is given, it names the route used. On failure (null
// arguments, a missing or undecodable file, no block) returns false with *out zeroed
// and nothing held.
bool DecodeImageFileToBlock(const wchar_t *path, const PixelBlockFunctions &blocks, BITMAP *out,
                            ImageDecodeRoute route = ImageDecodeRoute::Automatic,
                            ImageDecodeRoute *taken = nullptr);
