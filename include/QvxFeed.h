/* QvxFeed.h: the live feed into a camera, for any language, through
 * QvxCameraFeed.dll (one at each width: a 32-bit program loads the 32-bit DLL; either
 * feeds a camera of either width). Valid C and C++. The functions use the C calling
 * convention (ctypes: CDLL).
 *
 *   QvxFeed *feed = NULL;
 *   HRESULT hr = QvxFeedOpen(L"My Camera", 10000, &feed);    wait up to 10 s for a host
 *   while (SUCCEEDED(hr))
 *       hr = QvxFeedSend(feed, pixels, 1280, 720, 1280 * 4, QVX_FEED_BGRA, 0);
 *   QvxFeedClose(feed);
 *
 * QvxFeedOpen: opens the camera of that name (ASCII letters in either case), waiting
 *   up to waitMs (INFINITE: no limit; 0: answered at once) for an application to open
 *   it. *feed is set as soon as the feed exists, before Open waits, so another thread
 *   may end the wait with QvxFeedCancel(*feed); on failure it is NULL again. S_OK;
 *   QVX_E_CAMERA_NO_HOST: no host within waitMs; QVX_E_CAMERA_BUSY: another producer
 *   feeds the camera; E_INVALIDARG: a null, empty or over-long name (more than 256
 *   UTF-16 units), or a null feed; E_ACCESSDENIED: the camera's section belongs to
 *   another user; E_UNEXPECTED: not a camera channel of this version; E_ABORT: cancelled.
 *   Where it looks: the session's Local\ channel of the camera first; when that has none
 *   (or no host has it open), the Global\ one of that name, which the media source of a
 *   camera registered for Windows 11's Frame Server makes; it is joined with the user's
 *   rights only, never created, and refused (E_ACCESSDENIED) when its owner or its DACL
 *   lets in anyone but the user and LOCAL SERVICE. While it waits, it looks at both.
 *
 * QvxFeedSend: sends one frame; the pixels are copied before it returns. format is one
 *   of QVX_FEED_BGR24 ... QVX_FEED_YUY2; rows are top row first unless flags has
 *   QVX_FEED_BOTTOM_UP; stride is the bytes from one row of the first plane to the next
 *   (I420's chroma rows are stride / 2 apart, NV12's stride). Each side 1 to 4096, at
 *   most 3840 x 2160 pixels, even widths for NV12, I420 and YUY2 and even heights for
 *   NV12 and I420: else E_INVALIDARG, and nothing is written. A frame of more bytes
 *   than the camera holds (4 bytes a pixel of its largest size) is scaled down before
 *   it is sent, its aspect kept (RGB24 and RGBA then arrive as BGR24 and BGRA).
 *   Newest first (flags without QVX_FEED_WAIT_FOR_HOSTS): never waits; at each of its
 *   periods the camera sends the newest frame that came. S_OK; QVX_E_CAMERA_HOST_CLOSED:
 *   no host has the camera open now (nothing sent; the feed stays open and reaches a
 *   host that opens the camera later).
 *   Lossless (QVX_FEED_WAIT_FOR_HOSTS): waits until every reading host has taken the
 *   previous frame, so each gets every frame, in order, at any camera rate. With no
 *   host, waits up to Open's waitMs for one, then QVX_E_CAMERA_HOST_CLOSED.
 *   Both: E_ABORT after QvxFeedCancel; E_UNEXPECTED when the section was changed by
 *   someone else or the feed is not open.
 *
 * QvxFeedSendBitmap: a 24- or 32-bit GDI bitmap, as QvxFeedSend newest first.
 * QvxFeedHostCount: the hosts that have the camera open now; 0 for a null feed.
 * QvxFeedCancel: any thread, at any time: a waiting Open or Send returns E_ABORT at
 *   once, and so does every later call on the feed but Close. S_OK, or E_HANDLE for a
 *   feed that is not open.
 * QvxFeedClose: any thread: cancels a call in progress, waits for it to return, gives
 *   the camera up and frees the feed. NULL is ignored.
 *
 * Threads: QvxFeedHostCount, QvxFeedCancel and QvxFeedClose may be called from any
 *   thread at any time, also while another thread's QvxFeedOpen or QvxFeedSend waits;
 *   QvxFeedHostCount answers at once, it never waits for another call. QvxFeedOpen,
 *   QvxFeedSend and QvxFeedSendBitmap on one feed run one at a time (a second waits for
 *   the first). A call that QvxFeedClose overlaps, in any phase, returns E_ABORT. A
 *   closed feed pointer is never valid again, whatever is opened later: calls answer
 *   as for a feed that is not open (E_UNEXPECTED; 0; E_HANDLE).
 *
 * Result codes (FACILITY_ITF): QVX_E_CAMERA_NO_HOST 0x80040A01, QVX_E_CAMERA_BUSY
 * 0x80040A02, QVX_E_CAMERA_HOST_CLOSED 0x80040A03.
 */
#ifndef QVX_FEED_H
#define QVX_FEED_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVX_E_CAMERA_NO_HOST MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0A01)
#define QVX_E_CAMERA_BUSY MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0A02)
#define QVX_E_CAMERA_HOST_CLOSED MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0A03)

/* Pixel formats. */
#define QVX_FEED_BGR24 1u /* B, G, R */
#define QVX_FEED_BGRA 2u  /* B, G, R, A or unused (BGRX) */
#define QVX_FEED_RGB24 3u /* R, G, B */
#define QVX_FEED_RGBA 4u  /* R, G, B, A */
#define QVX_FEED_GRAY8 5u /* one level a pixel */
#define QVX_FEED_NV12 6u  /* Y plane, then U and V interleaved at half width and height */
#define QVX_FEED_I420 7u  /* Y plane, U plane, V plane, chroma at half width and height */
#define QVX_FEED_YUY2 8u  /* Y0 U Y1 V for each two pixels */

/* Flags of QvxFeedSend. */
#define QVX_FEED_BOTTOM_UP 1u      /* the first row in memory is the bottom row (each plane) */
#define QVX_FEED_WAIT_FOR_HOSTS 2u /* lossless: wait until every reading host took the previous frame */

typedef struct QvxFeed QvxFeed;

#if defined(QVX_FEED_BUILDING)
#define QVX_FEED_API __declspec(dllexport)
#else
#define QVX_FEED_API __declspec(dllimport)
#endif

QVX_FEED_API HRESULT __cdecl QvxFeedOpen(const wchar_t *camera, DWORD waitMs, QvxFeed **feed);
QVX_FEED_API HRESULT __cdecl QvxFeedSend(QvxFeed *feed, const void *pixels, int width, int height, int stride,
                                         DWORD format, DWORD flags);
QVX_FEED_API HRESULT __cdecl QvxFeedSendBitmap(QvxFeed *feed, HBITMAP bitmap);
QVX_FEED_API int __cdecl QvxFeedHostCount(QvxFeed *feed);
QVX_FEED_API HRESULT __cdecl QvxFeedCancel(QvxFeed *feed);
QVX_FEED_API void __cdecl QvxFeedClose(QvxFeed *feed);

#ifdef __cplusplus
}
#endif

#endif /* QVX_FEED_H */
