#pragma once
// GDI+ for one thread's stretch of work, and decoding an image file into a bitmap handle.
#include <windows.h>

// GdiplusStartup (version 1, no debug callback, background thread and external codecs
// left on) for the object's lifetime; GdiplusShutdown when it goes, if startup succeeded.
class GdiplusSession {
public:
    GdiplusSession();
    ~GdiplusSession();
    GdiplusSession(const GdiplusSession &) = delete;
    GdiplusSession &operator=(const GdiplusSession &) = delete;

    bool Started() const { return m_started; }

private:
    ULONG_PTR m_token = 0;
    bool m_started = false;
};

// Decodes the file with GDI+ (a session must be running) into a new bitmap handle that
// the caller owns. On failure (null arguments, no memory, a missing or undecodable
// file) returns false with *out null and nothing left behind.
bool DecodeImageFileToHBitmap(const wchar_t *path, HBITMAP *out);
