#pragma once
// The frames bmppush draws for `push` and `camera push`.
#include <windows.h>

// Frame n (from 0) of count: a dark background, a bar moving across it and the frame
// number n + 1 as text; a 24-bit bottom-up DIB section the caller owns, or null.
// When count is 0 (an endless feed) the bar wraps every 100 frames.
HBITMAP DrawFrame(HDC dc, LONG width, LONG height, long long n, long long count);
