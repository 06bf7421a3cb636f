#pragma once
// Live feed into a camera from another process, for C++: a small RAII class over the
// C functions of QvxFeed.h. Every call goes to QvxCameraFeed.dll, so a program built
// with this header runs whatever channel the installed DLL speaks: link the DLL's
// import library (QvxCameraFeed.lib, beside the DLL) and ship the DLL
// beside the program. The results, formats, modes and limits are those of QvxFeed.h.
//
//   #include "QvxCameraFeed.h"
//
//   qvx::CameraFeed feed;
//   HRESULT hr = feed.Open(L"My Camera", 10000);   // waits up to 10 s for a host
//   while (SUCCEEDED(hr)) {
//       const Frame &f = NextFrameOfMine();
//       hr = feed.Send(f.pixels, f.width, f.height, f.stride, QVX_FEED_NV12, 0);  // never waits
//   }
//
// SendBitmap(bitmap, flags): a 24- or 32-bit GDI bitmap (not selected into a DC), as
// Send with its pixels; flags 0 (newest first) or QVX_FEED_WAIT_FOR_HOSTS (lossless).
// Push(bitmap) is SendBitmap(bitmap, QVX_FEED_WAIT_FOR_HOSTS). The bitmap stays the
// caller's.
//
// Threads: as QvxFeed.h says. Cancel, HostCount and Close may be called from any
// thread while another thread's Open or Send waits; Open and Send are made by one
// thread at a time. The object itself (its handle) is not copied.
#if !defined(__cplusplus)
#error "QvxCameraFeed.h is a C++ header; C programs use QvxFeed.h and QvxCameraFeed.dll"
#endif
#include <windows.h>

#include <new>

#include "QvxFeed.h"

namespace qvx {

class CameraFeed {
public:
    CameraFeed() = default;
    ~CameraFeed() { Close(); }
    CameraFeed(const CameraFeed &) = delete;
    CameraFeed &operator=(const CameraFeed &) = delete;

    // Closes what was open first. The handle is published before the wait, so Cancel
    // and Close from another thread reach it.
    HRESULT Open(const wchar_t *cameraName, DWORD waitMs = 0)
    {
        Close();
        return QvxFeedOpen(cameraName, waitMs, const_cast<QvxFeed **>(&m_feed));
    }

    HRESULT Send(const void *pixels, int width, int height, int stride, DWORD format, DWORD flags)
    {
        return QvxFeedSend(Handle(), pixels, width, height, stride, format, flags);
    }

    HRESULT SendBitmap(HBITMAP bitmap, DWORD flags)
    {
        if (flags == 0)
            return QvxFeedSendBitmap(Handle(), bitmap);
        if (flags != QVX_FEED_WAIT_FOR_HOSTS)
            return E_INVALIDARG;  // a bitmap says its own orientation
        BITMAP description = {};
        if (!bitmap || GetObjectW(bitmap, sizeof(description), &description) != sizeof(description) ||
            description.bmPlanes != 1 || (description.bmBitsPixel != 24 && description.bmBitsPixel != 32) ||
            description.bmWidth < 1 || description.bmWidth > 4096 || description.bmHeight == 0 ||
            description.bmHeight > 4096 || description.bmHeight < -4096)
            return E_INVALIDARG;
        const LONG width = description.bmWidth;
        const LONG height = description.bmHeight < 0 ? -description.bmHeight : description.bmHeight;
        const LONG stride = (width * description.bmBitsPixel + 31) / 32 * 4;
        BYTE *pixels = new (std::nothrow) BYTE[static_cast<size_t>(stride) * static_cast<size_t>(height)];
        if (!pixels)
            return E_OUTOFMEMORY;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = description.bmBitsPixel;
        info.bmiHeader.biCompression = BI_RGB;
        HRESULT hr = E_INVALIDARG;
        if (HDC dc = CreateCompatibleDC(nullptr)) {
            if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels, &info, DIB_RGB_COLORS) == height)
                hr = QvxFeedSend(Handle(), pixels, width, height, stride,
                                 description.bmBitsPixel == 24 ? QVX_FEED_BGR24 : QVX_FEED_BGRA, flags);
            DeleteDC(dc);
        }
        delete[] pixels;
        return hr;
    }

    HRESULT Push(HBITMAP bitmap) { return SendBitmap(bitmap, QVX_FEED_WAIT_FOR_HOSTS); }

    int HostCount() { return QvxFeedHostCount(Handle()); }

    // Any thread: ends a waiting Open or Send, and makes every later call but Close fail.
    void Cancel() { QvxFeedCancel(Handle()); }

    // Any thread: cancels a call in progress, waits for it, and gives the camera up.
    void Close()
    {
        QvxFeed *feed =
            static_cast<QvxFeed *>(InterlockedExchangePointer(reinterpret_cast<void *volatile *>(&m_feed), nullptr));
        QvxFeedClose(feed);
    }

    bool IsOpen() const { return Handle() != nullptr; }

private:
    QvxFeed *Handle() const
    {
        return static_cast<QvxFeed *>(
            InterlockedCompareExchangePointer(reinterpret_cast<void *volatile *>(const_cast<QvxFeed **>(&m_feed)),
                                              nullptr, nullptr));
    }

    QvxFeed *volatile m_feed = nullptr;
};

}  // namespace qvx
