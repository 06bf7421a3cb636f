/*
 * Translates between entries of the camera's capability list and DirectShow media types, in both
 * directions. Outward, an entry and a frame interval become a full media type or a capabilities
 * record; inward, a proposed type is checked field by field, reduced to format, size and interval,
 * and matched to a list index. Both directions use the same layout, subtype and frame-size
 * functions, so a change to one of these changes what is offered and what is accepted together.
 * The only state is a set of constant subtype GUIDs.
 */
#include "camera/camera_media_type.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "formats/gray_palette.h"

using namespace qvx;

namespace {

// The code fills the GUID's first field and the rest is the fixed tail shared by FOURCC subtypes:
// 'YUY2' (0x32595559) gives 32595559-0000-0010-8000-00AA00389B71.
GUID FourCcSubtype(uint32_t fourCc)
{
    return {fourCc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

// Built from the layout's own compression value, so the subtype and biCompression, which
// ReadCameraMediaType checks separately, cannot disagree in a type made here.
const GUID kYuy2 = FourCcSubtype(CameraFormatLayoutOf(CameraFormat::kYuy2).compression);
const GUID kNv12 = FourCcSubtype(CameraFormatLayoutOf(CameraFormat::kNv12).compression);
const GUID kI420 = FourCcSubtype(CameraFormatLayoutOf(CameraFormat::kI420).compression);
const GUID kIyuv = FourCcSubtype(CameraFormatLayoutOf(CameraFormat::kIyuv).compression);
const GUID kY800 = FourCcSubtype(CameraFormatLayoutOf(CameraFormat::kY800).compression);

const size_t kPaletteBytes = kGrayPaletteSize;

// Bits per second for an interval in 100 ns units: 921600 bytes every 333333 units give 221184221.
// An interval of 0 or less counts as 1 unit.
LONG BitRate(uint32_t frameBytes, int64_t interval)
{
    // Computed in double because the product soon outgrows 32 bits; the result is then capped, as
    // converting an out-of-range double to LONG is undefined.
    const double bits = static_cast<double>(frameBytes) * 8.0 * 10000000.0 / static_cast<double>(interval > 0 ? interval : 1);
    return bits >= static_cast<double>(LONG_MAX) ? LONG_MAX : static_cast<LONG>(bits);
}

}  // namespace

// Returns a reference to a constant with static lifetime, so callers may keep its address.
const GUID &CameraSubtype(CameraFormat format)
{
    switch (format) {
    case CameraFormat::kRgb24:
        return MEDIASUBTYPE_RGB24;
    case CameraFormat::kRgb32:
        return MEDIASUBTYPE_RGB32;
    case CameraFormat::kYuy2:
        return kYuy2;
    case CameraFormat::kNv12:
        return kNv12;
    case CameraFormat::kI420:
        return kI420;
    case CameraFormat::kIyuv:
        return kIyuv;
    case CameraFormat::kRgb8:
        return MEDIASUBTYPE_RGB8;
    case CameraFormat::kY800:
        return kY800;
    }
    return kGuidNull;
}

HRESULT CameraMediaType(const CameraCapability &entry, int64_t interval, CMediaType *type)
{
    if (!type)
        return E_POINTER;
    uint32_t bytes = 0;
    // Checked before the type is touched: a refused size leaves the caller's type as it was.
    if (!CameraFrameBytes(entry.format, entry.width, entry.height, &bytes))
        return E_INVALIDARG;
    const CameraFormatLayout layout = CameraFormatLayoutOf(entry.format);
    const bool palette = entry.format == CameraFormat::kRgb8;
    // The block is built here and copied whole, so cbFormat is exactly its length.
    BYTE block[sizeof(VIDEOINFOHEADER) + kPaletteBytes] = {};
    auto *format = reinterpret_cast<VIDEOINFOHEADER *>(block);
    format->AvgTimePerFrame = interval;
    format->dwBitRate = static_cast<DWORD>(BitRate(bytes, interval));
    BITMAPINFOHEADER &header = format->bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = entry.width;
    header.biHeight = entry.height;
    header.biPlanes = 1;
    header.biBitCount = layout.bitCount;
    header.biCompression = layout.compression;
    header.biSizeImage = bytes;
    if (palette) {
        // The count is written out, though ReadCameraMediaType also takes 0 as 256.
        header.biClrUsed = 256;
        BuildGrayPalette(block + sizeof(VIDEOINFOHEADER));
    }
    const ULONG length = static_cast<ULONG>(sizeof(VIDEOINFOHEADER) + (palette ? kPaletteBytes : 0));

    type->InitMediaType();
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(&CameraSubtype(entry.format));
    type->SetFormatType(&FORMAT_VideoInfo);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(bytes);
    return type->SetFormat(block, length) ? S_OK : E_OUTOFMEMORY;
}

void CameraStreamCaps(const CameraOwn &own, const CameraCapability &entry, VIDEO_STREAM_CONFIG_CAPS *caps)
{
    const CameraFormatLayout layout = CameraFormatLayoutOf(entry.format);
    const CameraIntervalRange range = CameraIntervals(own);
    const SIZE input = {own.width, own.height};
    const SIZE output = {entry.width, entry.height};
    const bool scaled = entry.width != own.width || entry.height != own.height;
    uint32_t bytes = 0;
    CameraFrameBytes(entry.format, entry.width, entry.height, &bytes);

    *caps = VIDEO_STREAM_CONFIG_CAPS();
    caps->guid = FORMAT_VideoInfo;
    // Cropping is pinned to the camera's own size, so the input rectangle cannot be changed.
    caps->InputSize = input;
    caps->MinCroppingSize = input;
    caps->MaxCroppingSize = input;
    caps->CropGranularityX = 1;
    caps->CropGranularityY = 1;
    caps->CropAlignX = 1;
    caps->CropAlignY = 1;
    caps->MinOutputSize = output;
    caps->MaxOutputSize = output;
    caps->OutputGranularityX = layout.evenWidth ? 2 : 1;
    caps->OutputGranularityY = layout.evenHeight ? 2 : 1;
    // Pictures of another size are scaled: bilinear up, averaging down.
    caps->StretchTapsX = caps->StretchTapsY = scaled ? 2 : 0;
    caps->ShrinkTapsX = caps->ShrinkTapsY = scaled ? 2 : 0;
    caps->MinFrameInterval = range.minInterval;
    caps->MaxFrameInterval = range.maxInterval;
    // The ends cross over: the longest interval gives the lowest bit rate.
    caps->MinBitsPerSecond = BitRate(bytes, range.maxInterval);
    caps->MaxBitsPerSecond = BitRate(bytes, range.minInterval);
}

// On failure *format may already be overwritten, while width, height and interval are written only
// on success.
bool ReadCameraMediaType(const AM_MEDIA_TYPE &type, CameraFormat *format, int32_t *width, int32_t *height,
                         int64_t *interval)
{
    // The pointer and length are tested first because everything below reads the block as a
    // VIDEOINFOHEADER.
    if (!IsEqualGUID(type.majortype, MEDIATYPE_Video) || !IsEqualGUID(type.formattype, FORMAT_VideoInfo) ||
        !type.pbFormat || type.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    bool known = false;
    for (CameraFormat candidate : kCameraGrayFormatOrder) {  // every subtype
        if (IsEqualGUID(type.subtype, CameraSubtype(candidate))) {
            *format = candidate;
            known = true;
            break;
        }
    }
    if (!known)
        return false;
    const auto *info = reinterpret_cast<const VIDEOINFOHEADER *>(type.pbFormat);
    const BITMAPINFOHEADER &header = info->bmiHeader;
    const CameraFormatLayout layout = CameraFormatLayoutOf(*format);
    // A negative biHeight, the mark of a top-down bitmap, is refused here too.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biBitCount != layout.bitCount ||
        header.biCompression != layout.compression || header.biWidth < 1 || header.biHeight < 1)
        return false;
    if (*format == CameraFormat::kRgb8) {
        // The palette follows the header; a block too short for it would be read past.
        const DWORD colours = header.biClrUsed ? header.biClrUsed : 256;
        // Capping the count first keeps the multiplication small. A full palette needs 88 + 256 *
        // 4 = 1112 bytes; with biClrUsed 16, 152 are enough.
        if (colours > 256 || type.cbFormat < sizeof(VIDEOINFOHEADER) + colours * sizeof(RGBQUAD))
            return false;
    }
    uint32_t bytes = 0;
    // An interval of 0 passes, as it means no rate was asked for; only a negative one is refused.
    if (!CameraFrameBytes(*format, header.biWidth, header.biHeight, &bytes) ||
        (header.biSizeImage != 0 && header.biSizeImage != bytes) || info->AvgTimePerFrame < 0)
        return false;
    *width = header.biWidth;
    *height = header.biHeight;
    *interval = info->AvgTimePerFrame;
    return true;
}

int MatchCameraMediaType(const CameraOwn &own, const AM_MEDIA_TYPE &type, int64_t *interval)
{
    CameraFormat format = CameraFormat::kRgb24;
    int32_t width = 0, height = 0;
    int64_t asked = 0;
    if (!ReadCameraMediaType(type, &format, &width, &height, &asked))
        return -1;
    // The interval goes in as asked, 0 included; the camera's own length is filled in only after a
    // match.
    const int index = MatchCameraCapability(own, format, width, height, asked);
    // With an own length of 400000, a type asking 0 yields 400000 and one asking 333333 keeps it.
    // Without a match *interval is untouched, and it may be null.
    if (index >= 0 && interval)
        *interval = asked ? asked : own.frameLength;
    return index;
}
