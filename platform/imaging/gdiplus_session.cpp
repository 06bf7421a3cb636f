#include "platform/imaging/gdiplus_session.h"

#include <new>

#include <gdiplus.h>

namespace gdip = Gdiplus::DllExports;

GdiplusSession::GdiplusSession()
{
    const Gdiplus::GdiplusStartupInput input;  // version 1, nothing suppressed
    m_started = Gdiplus::GdiplusStartup(&m_token, &input, nullptr) == Gdiplus::Ok;
}

GdiplusSession::~GdiplusSession()
{
    if (m_started)
        Gdiplus::GdiplusShutdown(m_token);
}

namespace {

// One decoded image and the status of the last call on it, in memory from GdipAlloc.
struct DecodedImage {
    Gdiplus::GpBitmap *image = nullptr;
    Gdiplus::GpStatus status = Gdiplus::Ok;
};
constexpr size_t kDecodedImageAllocation = 16;
static_assert(sizeof(DecodedImage) <= kDecodedImageAllocation, "decoder object outgrew its allocation");

}  // namespace

bool DecodeImageFileToHBitmap(const wchar_t *path, HBITMAP *out)
{
    if (!out)
        return false;
    *out = nullptr;
    if (!path)
        return false;
    void *memory = gdip::GdipAlloc(kDecodedImageAllocation);
    if (!memory)
        return false;
    DecodedImage *decoded = new (memory) DecodedImage;

    HBITMAP bitmap = nullptr;
    decoded->status = gdip::GdipCreateBitmapFromFile(path, &decoded->image);
    if (decoded->status == Gdiplus::Ok && decoded->image)
        decoded->status = gdip::GdipCreateHBITMAPFromBitmap(decoded->image, &bitmap, 0);
    const bool converted = decoded->status == Gdiplus::Ok && decoded->image && bitmap;
    if (!converted && bitmap)
        DeleteObject(bitmap);

    if (decoded->image)
        gdip::GdipDisposeImage(decoded->image);
    decoded->~DecodedImage();
    gdip::GdipFree(memory);

    if (!converted)
        return false;
    *out = bitmap;
    return true;
}
