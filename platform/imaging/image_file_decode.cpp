#include "platform/imaging/image_file_decode.h"

#include <gdiplus.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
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

// A read-only IStream over bytes that someone else owns. The bytes are shared with
// clones through `open`: Close cuts every clone off, so a reference that GDI+ might
// keep past the image's disposal can never read a buffer that was reused or freed.
class MemoryReadStream final : public IStream {
public:
    struct Shared {
        const BYTE *data;
        ULONGLONG size;
        std::atomic<bool> open{true};
    };

    static MemoryReadStream *Create(std::shared_ptr<Shared> shared, ULONGLONG position)
    {
        return new (std::nothrow) MemoryReadStream(std::move(shared), position);
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG count = --m_refs;
        if (count == 0)
            delete this;
        return count;
    }

    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override
    {
        if (pcbRead)
            *pcbRead = 0;
        if (!pv)
            return STG_E_INVALIDPOINTER;
        if (!m_shared->open.load())
            return STG_E_REVERTED;
        const ULONGLONG left = m_position < m_shared->size ? m_shared->size - m_position : 0;
        const ULONG count = left < cb ? static_cast<ULONG>(left) : cb;
        if (count)
            std::memcpy(pv, m_shared->data + m_position, count);
        m_position += count;
        if (pcbRead)
            *pcbRead = count;
        return S_OK;
    }
    STDMETHODIMP Write(const void *, ULONG, ULONG *pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        return STG_E_ACCESSDENIED;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *newPosition) override
    {
        LONGLONG base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<LONGLONG>(m_shared->size); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        const LONGLONG target = base + move.QuadPart;
        if (target < 0)
            return STG_E_INVALIDFUNCTION;
        m_position = static_cast<ULONGLONG>(target);
        if (newPosition)
            newPosition->QuadPart = m_position;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP CopyTo(IStream *target, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead, ULARGE_INTEGER *pcbWritten) override
    {
        if (pcbRead)
            pcbRead->QuadPart = 0;
        if (pcbWritten)
            pcbWritten->QuadPart = 0;
        if (!target)
            return STG_E_INVALIDPOINTER;
        if (!m_shared->open.load())
            return STG_E_REVERTED;
        const ULONGLONG left = m_position < m_shared->size ? m_shared->size - m_position : 0;
        ULONGLONG count = left < cb.QuadPart ? left : cb.QuadPart;
        ULONGLONG written = 0;
        HRESULT hr = S_OK;
        while (written < count && SUCCEEDED(hr)) {
            const ULONG chunk = count - written > (1u << 30) ? (1u << 30) : static_cast<ULONG>(count - written);
            ULONG did = 0;
            hr = target->Write(m_shared->data + m_position + written, chunk, &did);
            written += did;
            if (did == 0)
                break;
        }
        m_position += written;
        if (pcbRead)
            pcbRead->QuadPart = written;
        if (pcbWritten)
            pcbWritten->QuadPart = written;
        return hr;
    }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG *stat, DWORD) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_shared->size;
        stat->grfMode = STGM_READ | STGM_SHARE_DENY_WRITE;
        return S_OK;
    }
    STDMETHODIMP Clone(IStream **clone) override
    {
        if (!clone)
            return STG_E_INVALIDPOINTER;
        *clone = Create(m_shared, m_position);
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

private:
    MemoryReadStream(std::shared_ptr<Shared> shared, ULONGLONG position)
        : m_shared(std::move(shared)), m_position(position)
    {
    }
    ~MemoryReadStream() = default;

    std::atomic<ULONG> m_refs{1};
    const std::shared_ptr<Shared> m_shared;
    ULONGLONG m_position;
};

// The pixels of a decoded image into a block, by the route asked for.
bool DecodeImage(Gdiplus::GpBitmap *image, const PixelBlockFunctions &blocks, BITMAP *out, ImageDecodeRoute route,
                 ImageDecodeRoute *taken)
{
    if (route == ImageDecodeRoute::Automatic)
        route = IsOpaque(image) ? ImageDecodeRoute::Direct : ImageDecodeRoute::BitmapHandle;
    const bool decoded = route == ImageDecodeRoute::Direct ? DecodeDirect(image, blocks, out)
                                                           : DecodeThroughBitmapHandle(image, blocks, out);
    if (!decoded) {
        *out = BITMAP{};
        return false;
    }
    if (taken)
        *taken = route;
    return true;
}

}  // namespace

ImageFileBuffer::~ImageFileBuffer()
{
    if (m_data)
        VirtualFree(m_data, 0, MEM_RELEASE);
}

ImageFileBuffer::Load ImageFileBuffer::Read(const wchar_t *path)
{
    m_size = 0;
    if (!path)
        return Load::Failed;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Load::Failed;
    Load result = Load::Failed;
    LARGE_INTEGER length = {};
    if (GetFileSizeEx(file, &length) && length.QuadPart >= 0) {
        const ULONGLONG bytes = static_cast<ULONGLONG>(length.QuadPart);
        if (bytes > m_cap) {
            result = Load::TooLarge;
        } else {
            if (bytes > m_capacity) {
                // Grown in 1 MiB steps, and kept: its pages stay resident for the next file.
                const size_t wanted = static_cast<size_t>((bytes + (1u << 20) - 1) & ~static_cast<ULONGLONG>((1u << 20) - 1));
                void *grown = VirtualAlloc(nullptr, wanted, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
                if (grown) {
                    if (m_data)
                        VirtualFree(m_data, 0, MEM_RELEASE);
                    m_data = static_cast<BYTE *>(grown);
                    m_capacity = wanted;
                }
            }
            if (bytes <= m_capacity) {
                // Normally one ReadFile; more only if the system hands out less at a time.
                size_t done = 0;
                bool ok = true;
                while (done < bytes && ok) {
                    const size_t left = static_cast<size_t>(bytes) - done;
                    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
                    DWORD got = 0;
                    ok = ReadFile(file, m_data + done, chunk, &got, nullptr) && got > 0;
                    done += got;
                }
                if (ok) {
                    m_size = done;
                    result = Load::Read;
                }
            }
        }
    }
    CloseHandle(file);
    return result;
}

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
    return DecodeImage(image.Get(), blocks, out, route, taken);
}

bool DecodeImageFileToBlock(const wchar_t *path, ImageFileBuffer &buffer, const PixelBlockFunctions &blocks,
                            BITMAP *out, ImageDecodeRoute route, ImageDecodeRoute *taken, bool *fromMemory)
{
    if (fromMemory)
        *fromMemory = false;
    if (!out)
        return false;
    *out = BITMAP{};
    if (!path || !blocks.allocate || !blocks.release)
        return false;
    if (buffer.Read(path) != ImageFileBuffer::Load::Read)
        return DecodeImageFileToBlock(path, blocks, out, route, taken);
    const bool decoded = DecodeImageBufferToBlock(buffer, blocks, out, route, taken);
    if (fromMemory)
        *fromMemory = decoded;
    return decoded;
}

bool DecodeImageBufferToBlock(const ImageFileBuffer &buffer, const PixelBlockFunctions &blocks, BITMAP *out,
                              ImageDecodeRoute route, ImageDecodeRoute *taken)
{
    if (!out)
        return false;
    *out = BITMAP{};
    if (!buffer.Data() || buffer.Size() == 0 || !blocks.allocate || !blocks.release)
        return false;
    std::shared_ptr<MemoryReadStream::Shared> shared;
    try {
        shared = std::make_shared<MemoryReadStream::Shared>();
    } catch (const std::bad_alloc &) {
        return false;
    }
    shared->data = buffer.Data();
    shared->size = buffer.Size();
    MemoryReadStream *stream = MemoryReadStream::Create(shared, 0);
    if (!stream)
        return false;
    bool decoded = false;
    {
        GdipImage image;
        if (gdip::GdipCreateBitmapFromStream(stream, image.Slot()) == Gdiplus::Ok && image.Get())
            decoded = DecodeImage(image.Get(), blocks, out, route, taken);
    }
    shared->open = false;
    stream->Release();
    return decoded;
}
