/*
 * Turns one picture file into a pixel block, copying rows from the caller's file buffer when the
 * layout reader accepts it as a plain BMP and handing the file to the shared image decoder
 * otherwise.
 */
#include "push/picture_file_decode.h"

#include "formats/bmp_headers.h"
#include "media/video_frame.h"

using namespace qvx;

bool DecodePictureFile(const wchar_t *path, ImageFileBuffer &buffer, const PixelBlockFunctions &blocks,
                       BITMAP *picture, bool *plain)
{
    // Cleared first, so the early returns and both fallbacks report false.
    if (plain)
        *plain = false;
    if (!picture)
        return false;
    *picture = BITMAP{};
    if (!path || !blocks.allocate || !blocks.release)
        return false;
    if (buffer.Read(path) != ImageFileBuffer::Load::Read)
        return DecodeImageFileToBlock(path, blocks, picture);
    PlainBmpLayout layout = {};
    if (!ReadPlainBmpLayout(buffer.Data(), buffer.Size(), kMaxVideoSide, &layout))
        return DecodeImageBufferToBlock(buffer, blocks, picture);
    const uint32_t stride = PlainBmpBlockStride(layout);
    void *block = blocks.allocate(static_cast<size_t>(stride) * static_cast<size_t>(layout.rows));
    if (!block)
        return false;
    CopyPlainBmpRows(buffer.Data(), layout, static_cast<uint8_t *>(block));
    // Filled in only after the block exists, so a failed allocation leaves the caller with a
    // zeroed BITMAP.
    picture->bmWidth = layout.width;
    picture->bmHeight = layout.rows;
    picture->bmWidthBytes = static_cast<LONG>(stride);
    picture->bmPlanes = 1;
    picture->bmBitsPixel = 24;
    picture->bmBits = block;
    if (plain)
        *plain = true;
    return true;
}
