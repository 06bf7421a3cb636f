#pragma once
// The feeder's decode of one listed file into a pixel block. A plain BMP (24 or 32
// bits, either row order, formats/bmp_headers.h) is read with one read into the
// decoder's own file buffer and its rows are converted straight into the block: the
// same bytes GDI+ gives, without GDI+'s image or its second copy. Every other file
// goes to GDI+, from that same buffer (or by name when the buffer does not take it).
#include <windows.h>

#include "platform/imaging/image_file_decode.h"

// As DecodeImageFileToBlock: on success *picture is 24 (or, through GDI+, 32) bits,
// top row first, in a block from `blocks` that the caller then owns. `plain`, if
// given, says whether the plain BMP route was taken.
bool DecodePictureFile(const wchar_t *path, ImageFileBuffer &buffer, const PixelBlockFunctions &blocks,
                       BITMAP *picture, bool *plain = nullptr);
