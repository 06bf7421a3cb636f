// libFuzzer entry over the product's platform-free functions, built natively (clang,
// -fsanitize=fuzzer,address,undefined) by bench/fuzz/run. The first byte picks a
// family; the rest gives its sizes and data. Buffers are allocated to exactly the
// size a function may touch, so AddressSanitizer sees any access past them, and the
// results are compared with plain reference loops and with the documented bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "formats/gray_bmp_file.h"
#include "media/frame_convert.h"
#include "media/gray_level.h"
#include "media/image_size.h"
#include "media/cpu_features.h"
#include "formats/file_extension.h"
#include "formats/number_text.h"

using namespace qvx;

namespace {

// Reads the input front to back; past its end every value is 0.
class Input {
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // A value in [low, high].
    int32_t Range(int32_t low, int32_t high)
    {
        return low + static_cast<int32_t>(U16() % static_cast<uint32_t>(high - low + 1));
    }
    size_t Left() const { return m_pos < m_size ? m_size - m_pos : 0; }
    const uint8_t *Rest() const { return m_data + (m_pos < m_size ? m_pos : m_size); }
    // Fills `out` from the input, then with a pattern once it runs out.
    void Fill(uint8_t *out, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            out[i] = m_pos < m_size ? m_data[m_pos++] : static_cast<uint8_t>(i * 37 + 11);
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

[[noreturn]] void Fault(const char *what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

void Check(bool condition, const char *what)
{
    if (!condition)
        Fault(what);
}

// An exact heap copy, so reads past `count` bytes are caught.
std::vector<uint8_t> Exact(Input &in, size_t count)
{
    std::vector<uint8_t> bytes(count);
    in.Fill(bytes.data(), count);
    bytes.shrink_to_fit();
    return bytes;
}

// ---- Image-size arithmetic, BMP headers ----

void SizeArithmetic(Input &in)
{
    const int32_t width = in.I32();
    const int32_t height = in.I32();
    const uint16_t bits = static_cast<uint16_t>(in.Byte() % 4 == 0 ? in.U16() : (in.Byte() & 1 ? 24 : 8));

    uint32_t size = 0;
    const bool fits = BitmapImageSize(width, height, bits, &size);
    const __int128 rows = height < 0 ? -static_cast<__int128>(height) : height;
    const __int128 rowBytes = width < 0 ? -1 : (static_cast<__int128>(width) * bits + 31) / 32 * 4;
    const __int128 exact = rowBytes < 0 ? -1 : rowBytes * rows;
    // A row that alone exceeds 32 bits is refused even when there are no rows.
    Check(fits == (exact >= 0 && exact <= UINT32_MAX && rowBytes <= UINT32_MAX),
          "BitmapImageSize accepts what overflows, or refuses what fits");
    if (fits)
        Check(size == exact, "BitmapImageSize gives a wrong size");

    uint32_t frame = 0;
    const bool frameFits = FrameImageSize(width, height, bits, &frame);
    Check(frameFits == (fits && exact <= INT32_MAX), "FrameImageSize disagrees with the 31-bit bound");
    if (IsUsableFrameSize(width, height, bits)) {
        Check(width >= 1 && width <= 32768 && height != 0 && rows <= 32768, "IsUsableFrameSize passes a bad side");
        Check(frameFits, "IsUsableFrameSize passes a size that does not fit");
    }

    uint32_t copy = 0;
    const bool copyFits = PixelCopySize(width, height, &copy);
    const __int128 product = static_cast<__int128>(width) * height;
    Check(copyFits == (width > 0 && height > 0 && product <= INT32_MAX), "PixelCopySize bound");
    if (copyFits)
        Check(copy == product, "PixelCopySize value");

    uint32_t fileSize = 0;
    const bool fileFits = GrayBmpFileSize(width, height, &fileSize);
    const __int128 fileExact =
        (width < 0 || height < 0) ? -1 : 1078 + ((static_cast<__int128>(width) + 3) / 4 * 4) * height;
    Check(fileFits == (fileExact >= 0 && fileExact <= UINT32_MAX), "GrayBmpFileSize bound");
    if (fileFits)
        Check(fileSize == fileExact, "GrayBmpFileSize value");
    Check(GrayBmpRowStride(width) == (width < 0 ? 0u : static_cast<uint32_t>((static_cast<int64_t>(width) + 3) / 4 * 4)),
          "GrayBmpRowStride");

    uint8_t headers[kGrayBmpHeadersSize + 1];
    std::memset(headers, 0xCD, sizeof(headers));
    const bool built = BuildGrayBmpHeaders(width, height, headers);
    Check(built == fileFits, "BuildGrayBmpHeaders disagrees with GrayBmpFileSize");
    Check(headers[kGrayBmpHeadersSize] == 0xCD, "BuildGrayBmpHeaders writes past the headers");
    if (built) {
        int32_t w = 0, h = 0;
        Check(ReadBmpInfoSize(headers + kBmpFileHeaderSize, kBmpInfoHeaderSize, &w, &h) && w == width && h == height,
              "headers do not read back");
    }
}

void HeaderReading(Input &in)
{
    const size_t count = in.Left();
    std::vector<uint8_t> bytes(in.Rest(), in.Rest() + count);
    bytes.shrink_to_fit();
    int32_t width = 7, height = 7;
    const bool read = ReadBmpInfoSize(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &width, &height);
    Check(read == (count >= kBmpInfoHeaderSize), "ReadBmpInfoSize length rule");
    if (!read) {
        Check(width == 7 && height == 7, "ReadBmpInfoSize writes on failure");
        return;
    }
    int32_t w, h;
    std::memcpy(&w, bytes.data() + 4, 4);  // little-endian host
    std::memcpy(&h, bytes.data() + 8, 4);
    Check(width == w && height == h, "ReadBmpInfoSize reads the wrong bytes");
}

// ---- Text rules ----

// The input as a NUL-terminated wide string of 16-bit units (as on Windows), in an
// exact buffer.
std::vector<wchar_t> WideText(Input &in)
{
    std::vector<wchar_t> text;
    while (in.Left() >= 2) {
        const wchar_t c = static_cast<wchar_t>(in.U16());
        if (c == 0)
            break;
        text.push_back(c);
    }
    text.push_back(0);
    text.shrink_to_fit();
    return text;
}

void NumberText(Input &in)
{
    const std::vector<wchar_t> text = WideText(in);
    // Reference: the C library's reading, in the "C" locale, saturating as wcstol does.
    const long long reference = std::wcstoll(text.data(), nullptr, 10);
    Check(ReadInt64Text(text.data()) == reference, "ReadInt64Text differs from wcstoll");
    const long long clamped = reference > INT32_MAX ? INT32_MAX : reference < INT32_MIN ? INT32_MIN : reference;
    Check(ReadInt32Text(text.data()) == clamped, "ReadInt32Text differs from a saturated wcstol");
}

void Extension(Input &in)
{
    const std::vector<wchar_t> text = WideText(in);
    const wchar_t *path = text.data();
    const size_t length = text.size() - 1;
    const wchar_t *ext = FindPathExtension(path);
    Check(ext >= path && ext <= path + length, "FindPathExtension points outside the path");
    Check(*ext == 0 || *ext == L'.', "FindPathExtension points at neither a dot nor the end");
    for (const wchar_t *p = ext; *p; ++p)
        Check(*p != L'\\' && *p != L'/' && (p == ext || *p != L'.'), "the extension spans an element or a dot");
    bool bmp = length - (ext - path) == 4;
    for (int i = 0; bmp && i < 4; ++i) {
        wchar_t c = ext[i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        bmp = c == L".bmp"[i];
    }
    Check(HasBmpExtension(path) == bmp, "HasBmpExtension disagrees with its extension");
}

// ---- Pixel conversion ----

void GrayRows(Input &in)
{
    LimitVectorPath(static_cast<VectorPath>(in.Byte() & 3));
    const size_t count = static_cast<size_t>(in.Range(0, 300));
    const int depth = in.Byte() % 3;  // 0: 24-bit gray, 1: 32-bit gray, 2: 32-to-24 copy
    const size_t inBytes = depth == 0 ? 3 : 4;
    const std::vector<uint8_t> src = Exact(in, count * inBytes);
    std::vector<uint8_t> dst(depth == 2 ? count * 3 : count);
    dst.shrink_to_fit();
    const GrayLevels &levels = GrayLevels::Shared();
    if (depth == 0)
        levels.ConvertRow24(src.data(), dst.data(), count);
    else if (depth == 1)
        levels.ConvertRow32(src.data(), dst.data(), count);
    else
        CopyRowBgrxToBgr(src.data(), dst.data(), static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *p = src.data() + i * inBytes;
        if (depth == 2)
            Check(dst[3 * i] == p[0] && dst[3 * i + 1] == p[1] && dst[3 * i + 2] == p[2], "CopyRowBgrxToBgr pixel");
        else
            Check(dst[i] == BgrToGray(p[0], p[1], p[2]), "gray row differs from BgrToGray");
    }
}

void Frames(Input &in)
{
    LimitVectorPath(static_cast<VectorPath>(in.Byte() & 3));
    const bool wild = in.Byte() % 8 == 0;  // now and then sizes the function must refuse
    struct {
        int32_t width, height, stride;
        uint16_t bitsPerPixel;
        const uint8_t *bits;
    } source = {};
    source.width = wild ? in.Range(-3, 40) : in.Range(1, 40);
    source.height = wild ? in.Range(-3, 40) : in.Range(1, 40);
    source.bitsPerPixel = static_cast<uint16_t>(wild ? in.Range(0, 40) : (in.Byte() & 1 ? 32 : 24));
    const int32_t inBytes = source.bitsPerPixel / 8;
    source.stride = wild ? in.Range(-8, 200) : source.width * inBytes + in.Range(0, 9);
    const size_t sourceBytes =
        source.height > 0 && source.stride > 0 ? static_cast<size_t>(source.height) * source.stride : 0;
    const std::vector<uint8_t> pixels = Exact(in, sourceBytes);
    source.bits = sourceBytes ? pixels.data() : (in.Byte() & 1 ? nullptr : reinterpret_cast<const uint8_t *>(""));

    FrameTarget target = {};
    target.gray = in.Byte() & 1;
    const uint32_t outBytes = target.gray ? 1 : 3;
    target.width = wild ? in.Range(-3, 40) : in.Range(1, 40);
    target.height = in.Range(-40, 40);
    const uint32_t rowBytes = target.width > 0 ? static_cast<uint32_t>(target.width) * outBytes : 0;
    target.stride = wild ? static_cast<uint32_t>(in.Range(0, 200)) : (rowBytes + 3) / 4 * 4 + in.Range(0, 1) * 4;
    const uint32_t rows = static_cast<uint32_t>(target.height < 0 ? -target.height : target.height);
    // The whole frame, or a buffer cut anywhere short of it.
    const uint32_t whole = target.stride * rows;
    target.bufferSize = in.Byte() % 3 == 0 ? static_cast<uint32_t>(in.Range(0, static_cast<int32_t>(whole) + 8)) : whole;
    std::vector<uint8_t> buffer(target.bufferSize, 0xCD);
    buffer.shrink_to_fit();
    // An empty buffer is given as null or as a pointer to nothing (bufferSize 0).
    target.buffer = buffer.empty() ? (in.Byte() & 1 ? nullptr : reinterpret_cast<uint8_t *>(&target)) : buffer.data();

    ConstVideoFrame frame;
    DescribeBitmapBits(source.width, source.height, source.stride, source.bitsPerPixel, source.bits, &frame);
    const int32_t written = ConvertFrame(frame, target);
    Check(written >= 0, "negative row count");
    if (written == 0)
        return;
    Check(source.bits && target.buffer && (source.bitsPerPixel == 24 || source.bitsPerPixel == 32) && source.width > 0 && source.height > 0 &&
              target.width > 0 && target.height != 0 && static_cast<int64_t>(source.width) * inBytes <= source.stride,
          "ConvertFrame wrote from input it should refuse");
    Check(static_cast<uint32_t>(written) <= rows && written <= source.height, "more rows than the overlap");
    uint32_t columns = static_cast<uint32_t>(source.width < target.width ? source.width : target.width);
    if (columns > target.stride / outBytes)
        columns = target.stride / outBytes;
    const bool topDown = target.height < 0;
    for (uint32_t r = 0; r < static_cast<uint32_t>(written); ++r) {
        Check(static_cast<uint64_t>(r) * target.stride + columns * outBytes <= target.bufferSize,
              "a row written past the buffer");
        const uint32_t sourceRow = topDown ? r : static_cast<uint32_t>(source.height) - 1 - r;
        const uint8_t *in8 = source.bits + static_cast<size_t>(sourceRow) * source.stride;
        const uint8_t *out = target.buffer + static_cast<size_t>(r) * target.stride;
        for (uint32_t x = 0; x < columns; ++x) {
            const uint8_t *p = in8 + x * inBytes;
            if (target.gray)
                Check(out[x] == BgrToGray(p[0], p[1], p[2]), "gray pixel");
            else
                Check(out[3 * x] == p[0] && out[3 * x + 1] == p[1] && out[3 * x + 2] == p[2], "colour pixel");
        }
        // The rest of the row keeps what the buffer held.
        for (uint32_t b = columns * outBytes; b < target.stride && r * target.stride + b < target.bufferSize; ++b)
            Check(out[b] == 0xCD, "bytes past the row's pixels changed");
    }
    for (size_t b = static_cast<size_t>(written) * target.stride; b < buffer.size(); ++b)
        Check(buffer[b] == 0xCD, "rows past the written ones changed");
}

void Snapshots(Input &in)
{
    const int32_t width = in.Range(0, 40) - (in.Byte() % 16 == 0 ? 2 : 0);
    const int32_t height = in.Range(0, 40) - (in.Byte() % 16 == 0 ? 2 : 0);
    const uint16_t bits = static_cast<uint16_t>(in.Byte() % 16 == 0 ? in.Range(0, 40) : (in.Byte() & 1 ? 32 : 24));
    const int32_t pixelBytes = bits / 8;
    const int32_t widthBytes = width * pixelBytes + in.Range(-2, 6);
    const size_t copyBytes = width > 0 && height > 0 && widthBytes > 0 ? static_cast<size_t>(widthBytes) * height : 0;
    const std::vector<uint8_t> copy = Exact(in, copyBytes);
    const size_t imageBytes = width > 0 && height > 0 ? static_cast<size_t>(width) * height : 0;
    std::vector<uint8_t> image(imageBytes, 0xCD);
    image.shrink_to_fit();
    const bool converted = ConvertToGraySnapshot(copyBytes ? copy.data() : nullptr, widthBytes, width, height, bits,
                                                 imageBytes ? image.data() : nullptr);
    const bool valid = copyBytes && imageBytes && (bits == 24 || bits == 32) && width * pixelBytes <= widthBytes;
    Check(converted == valid, "ConvertToGraySnapshot accepts or refuses wrongly");
    if (converted) {
        for (int32_t r = 0; r < height; ++r)
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t *p = copy.data() + static_cast<size_t>(r) * widthBytes + x * pixelBytes;
                Check(image[static_cast<size_t>(height - 1 - r) * width + x] == BgrToGray(p[0], p[1], p[2]),
                      "snapshot pixel");
            }
    }

    // The file of such a snapshot, into a buffer exactly its size (or a little short).
    uint32_t fileSize = 0;
    if (!GrayBmpFileSize(width, height, &fileSize) || fileSize > (1u << 20))
        return;
    const uint32_t given = in.Byte() % 4 == 0 ? fileSize - static_cast<uint32_t>(in.Range(1, 4)) : fileSize;
    std::vector<uint8_t> file(given, 0xCD);
    file.shrink_to_fit();
    std::vector<uint8_t> pixels(imageBytes ? imageBytes : 1);
    in.Fill(pixels.data(), pixels.size());
    const bool built = BuildGrayBmpFile(imageBytes ? pixels.data() : nullptr, width, height, file.data(), file.size());
    Check(built == (given == fileSize), "BuildGrayBmpFile size rule");
    if (!built)
        return;
    const uint32_t stride = GrayBmpRowStride(width);
    for (int32_t r = 0; r < height; ++r)
        for (uint32_t b = 0; b < stride; ++b) {
            const uint8_t expected = b < static_cast<uint32_t>(width) ? pixels[static_cast<size_t>(r) * width + b] : 0;
            Check(file[kGrayBmpPixelOffset + static_cast<size_t>(r) * stride + b] == expected, "file pixel or padding");
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Input in(data + 1, size - 1);
    switch (data[0] % 7) {
    case 0: SizeArithmetic(in); break;
    case 1: HeaderReading(in); break;
    case 2: NumberText(in); break;
    case 3: Extension(in); break;
    case 4: GrayRows(in); break;
    case 5: Frames(in); break;
    case 6: Snapshots(in); break;
    }
    return 0;
}
