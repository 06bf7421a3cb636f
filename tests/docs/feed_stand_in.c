/* A native stand-in for QvxCameraFeed.dll, so the documented Python sequence runs here
 * as written: the functions of QvxFeed.h with this platform's types for the Windows
 * ones (HRESULT and DWORD are 32 bits on Windows; wchar_t is what ctypes' c_wchar_p
 * passes on this platform). Each call appends a line to the file named by
 * QVX_STAND_IN_LOG; a frame is logged with an FNV-1a hash of its bytes, so the test
 * can tell that the pixels arrived and from where.
 *
 * Open knows one camera, "My Camera"; any other name answers QVX_E_CAMERA_NO_HOST, so
 * the negative result codes reach Python too. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

typedef int32_t HRESULT;
typedef uint32_t DWORD;

#define S_OK ((HRESULT)0)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
#define E_HANDLE ((HRESULT)0x80070006u)
#define QVX_E_CAMERA_NO_HOST ((HRESULT)0x80040A01u)

static int g_feed; /* the one feed's address is its handle */

static void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void Log(const char *format, ...)
{
    const char *path = getenv("QVX_STAND_IN_LOG");
    FILE *log = path ? fopen(path, "a") : NULL;
    va_list args;
    if (!log)
        return;
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
    fputc('\n', log);
    fclose(log);
}

/* Bytes of a frame as the DLL reads them: the first plane's rows stride apart, then
 * the chroma of NV12 (rows stride apart) and I420 (two planes, rows stride / 2 apart). */
static size_t FrameBytes(int height, int stride, DWORD format)
{
    const size_t luma = (size_t)stride * (size_t)height;
    return format == 6 || format == 7 ? luma + luma / 2 : luma;
}

HRESULT QvxFeedOpen(const wchar_t *camera, DWORD waitMs, void **feed)
{
    char name[512];
    if (!camera || !feed)
        return E_INVALIDARG;
    if (wcstombs(name, camera, sizeof name) == (size_t)-1)
        return E_INVALIDARG;
    Log("open %s %u", name, (unsigned)waitMs);
    if (wcscmp(camera, L"My Camera") != 0) {
        *feed = NULL;
        return QVX_E_CAMERA_NO_HOST;
    }
    *feed = &g_feed;
    return S_OK;
}

HRESULT QvxFeedSend(void *feed, const void *pixels, int width, int height, int stride, DWORD format, DWORD flags)
{
    const unsigned char *bytes = pixels;
    uint32_t hash = 2166136261u;
    size_t i, count;
    if (feed != &g_feed)
        return E_UNEXPECTED;
    if (!pixels || width < 1 || height < 1 || stride < width || format < 1 || format > 8 || flags > 3)
        return E_INVALIDARG;
    count = FrameBytes(height, stride, format);
    for (i = 0; i < count; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    Log("send %d %d %d %u %u %08x", width, height, stride, (unsigned)format, (unsigned)flags, (unsigned)hash);
    return S_OK;
}

HRESULT QvxFeedSendBitmap(void *feed, void *bitmap)
{
    (void)bitmap;
    return feed == &g_feed ? E_INVALIDARG : E_UNEXPECTED;
}

int QvxFeedHostCount(void *feed)
{
    return feed == &g_feed ? 1 : 0;
}

HRESULT QvxFeedCancel(void *feed)
{
    return feed == &g_feed ? S_OK : E_HANDLE;
}

void QvxFeedClose(void *feed)
{
    Log("close %s", feed == &g_feed ? "feed" : feed ? "other" : "null");
}
