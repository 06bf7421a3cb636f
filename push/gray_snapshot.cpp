// The gray snapshot: a bitmap turned into 8-bit gray levels and kept until it is
// saved as an 8-bit palettized .bmp file.
#include <memory>
#include <new>

#include "push/bmp_push_source_filter.h"
#include "formats/gray_bmp_file.h"
#include "media/image_size.h"
#include "platform/unique_handle.h"

using namespace qvx;

HRESULT CBmpPushSourceFilter::TakeGraySnapshot(HBITMAP *phBitmap)
{
    if (!phBitmap)
        return E_POINTER;
    BITMAP description = {};
    // GetObjectW also describes brushes, pens and fonts: only a bitmap counts.
    if (GetObjectType(*phBitmap) != OBJ_BITMAP || GetObjectW(*phBitmap, sizeof(BITMAP), &description) == 0)
        return E_FAIL;
    if ((description.bmBitsPixel != 24 && description.bmBitsPixel != 32) || description.bmPlanes != 1)
        return VFW_E_INVALID_FILE_FORMAT;

    // Sizes that cannot be held are refused before anything changes.
    uint32_t copyBytes = 0, imageBytes = 0, fileBytes = 0;
    if (!PixelCopySize(description.bmWidthBytes, description.bmHeight, &copyBytes) ||
        !PixelCopySize(description.bmWidth, description.bmHeight, &imageBytes) ||
        !GrayBmpFileSize(description.bmWidth, description.bmHeight, &fileBytes))
        return E_OUTOFMEMORY;
    std::unique_ptr<BYTE[]> image(new (std::nothrow) BYTE[imageBytes]);
    std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[copyBytes]);
    if (!image || !copy)
        return E_OUTOFMEMORY;

    m_iSnapshotWidth = description.bmWidth;
    m_iSnapshotHeight = description.bmHeight;
    m_pGraySnapshot.reset();

    // GetBitmapBits copies WORD-aligned rows, while GetObjectW reports a DIB
    // section's DWORD-aligned stride (a 3-pixel 24-bit row: 10 bytes copied, 12
    // reported), so the copy's rows lie copied / height bytes apart. A pitch too
    // short for the row's pixels makes the conversion refuse.
    const LONG copied = GetBitmapBits(*phBitmap, static_cast<LONG>(copyBytes), copy.get());
    if (copied <= 0 || copied % description.bmHeight != 0)
        return E_FAIL;
    if (!ConvertToGraySnapshot(copy.get(), copied / description.bmHeight, description.bmWidth,
                               description.bmHeight, description.bmBitsPixel, image.get()))
        return E_FAIL;
    m_pGraySnapshot = std::move(image);
    return S_OK;
}

HRESULT CBmpPushSourceFilter::SaveGraySnapshot(LPCWSTR pPath)
{
    if (!pPath || !*pPath)
        return E_INVALIDARG;
    // Nothing held (none taken, already saved, or the last take failed): refuse
    // rather than write a file without pixels.
    if (!m_pGraySnapshot)
        return E_UNEXPECTED;
    uint32_t fileBytes = 0;
    if (!GrayBmpFileSize(m_iSnapshotWidth, m_iSnapshotHeight, &fileBytes))
        return E_OUTOFMEMORY;
    std::unique_ptr<BYTE[]> file(new (std::nothrow) BYTE[fileBytes]);
    if (!file)
        return E_OUTOFMEMORY;
    if (!BuildGrayBmpFile(m_pGraySnapshot.get(), m_iSnapshotWidth, m_iSnapshotHeight, file.get(), fileBytes))
        return E_FAIL;

    UniqueHandle handle(CreateFileW(pPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle)
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD written = 0;
    if (!WriteFile(handle.Get(), file.get(), fileBytes, &written, nullptr) || written != fileBytes) {
        const DWORD error = GetLastError();
        handle.Reset();
        // No half-written file is left behind; the snapshot stays for a retry.
        DeleteFileW(pPath);
        return HRESULT_FROM_WIN32(error ? error : ERROR_WRITE_FAULT);
    }
    if (!CloseHandle(handle.Release()))
        return HRESULT_FROM_WIN32(GetLastError());
    m_pGraySnapshot.reset();
    return S_OK;
}
