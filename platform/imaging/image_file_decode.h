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
// A file comes to GDI+ either by name (GdipCreateBitmapFromFile) or, with an
// ImageFileBuffer, read by one ReadFile into that buffer and decoded from a read-only
// stream over it (GdipCreateBitmapFromStream). The buffer is kept and grown between
// files: under Wine, reading into fresh memory costs a page fault and a TLB shoot-down
// on every CPU for each page, which is what keeps several decoders from scaling.
//
// A GDI+ session must be running on the calling thread's process. Any thread may call;
// one buffer serves one thread at a time.
#include <windows.h>

#include <cstddef>
#include <functional>

// A decoder's file buffer. Files above the cap are not read into it: the decode then
// takes the file route, so one huge file does not keep a huge buffer resident.
class ImageFileBuffer {
public:
    static constexpr size_t kDefaultCap = 32u << 20;  // a 3840 x 2160 24-bit BMP is 24.9 MB

    explicit ImageFileBuffer(size_t cap = kDefaultCap) : m_cap(cap) {}
    ~ImageFileBuffer();
    ImageFileBuffer(const ImageFileBuffer &) = delete;
    ImageFileBuffer &operator=(const ImageFileBuffer &) = delete;

    enum class Load { Read, TooLarge, Failed };
    // Reads the whole file into the buffer, growing it when needed. TooLarge: the file
    // is over the cap; Failed: it cannot be opened or read (or no memory). Either way
    // the buffer keeps what it had allocated and holds no file content.
    Load Read(const wchar_t *path);

    const BYTE *Data() const { return m_data; }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    size_t Cap() const { return m_cap; }

private:
    const size_t m_cap;
    BYTE *m_data = nullptr;  // VirtualAlloc'd, m_capacity bytes
    size_t m_capacity = 0;
    size_t m_size = 0;
};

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

// The same, with the file read into `buffer` and decoded from memory; a file that the
// buffer does not take (over its cap, or unreadable by ReadFile) goes by name, as
// above. The pixels are the same either way. `fromMemory`, if given, says which.
bool DecodeImageFileToBlock(const wchar_t *path, ImageFileBuffer &buffer, const PixelBlockFunctions &blocks,
                            BITMAP *out, ImageDecodeRoute route = ImageDecodeRoute::Automatic,
                            ImageDecodeRoute *taken = nullptr, bool *fromMemory = nullptr);

// The same for a file already read into `buffer` (ImageFileBuffer::Read), from memory.
bool DecodeImageBufferToBlock(const ImageFileBuffer &buffer, const PixelBlockFunctions &blocks, BITMAP *out,
                              ImageDecodeRoute route = ImageDecodeRoute::Automatic,
                              ImageDecodeRoute *taken = nullptr);
