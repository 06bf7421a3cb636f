#pragma once
// A DIB section of 1, 8, 24 or 32 bits per pixel, as hosts make the bitmaps they push.
#include <windows.h>

// width x height (a negative height makes it top-down); palettes of 1- and 8-bit
// sections are gray ramps. The pixels are returned through bits when given; the
// caller owns the bitmap. Null on failure.
HBITMAP CreateDib(HDC dc, LONG width, LONG height, WORD bitCount, void **bits = nullptr);
