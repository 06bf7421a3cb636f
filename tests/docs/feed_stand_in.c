/* A native stand-in for QvxCameraFeed.dll, so the documented Python sequence runs here
 * as written: the functions of QvxFeed.h with this platform's types for the Windows
 * ones (HRESULT and DWORD are 32 bits on Windows). A name comes as this platform's
 * wchar_t, as ctypes' c_wchar_p passes it, or as UTF-16 when QVX_STAND_IN_UTF16 is set,
 * as Mono marshals a Unicode string on every platform. Each call appends a line to the
 * file named by QVX_STAND_IN_LOG; a frame is logged with the CRC-32 of its bytes (zlib's),
 * so the test can tell that the pixels arrived.
 *
 * Open knows one camera, "My Camera"; any other name answers QVX_E_CAMERA_NO_HOST, so
 * the negative result codes reach Python too. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

static uint32_t Crc32(const unsigned char *bytes, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    size_t i;
    int bit;
    for (i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/* The name as ASCII ('?' for any other unit); false when it does not fit. */
static int NameOf(const void *camera, char *name, size_t size)
{
    const int utf16 = getenv("QVX_STAND_IN_UTF16") != NULL;
    size_t i;
    for (i = 0; i + 1 < size; ++i) {
        const uint32_t unit = utf16 ? ((const uint16_t *)camera)[i] : (uint32_t)((const wchar_t *)camera)[i];
        if (unit == 0) {
            name[i] = '\0';
            return 1;
        }
        name[i] = unit < 128 ? (char)unit : '?';
    }
    return 0;
}

HRESULT QvxFeedOpen(const void *camera, DWORD waitMs, void **feed)
{
    char name[512];
    if (!camera || !feed || !NameOf(camera, name, sizeof name))
        return E_INVALIDARG;
    Log("open %s %u", name, (unsigned)waitMs);
    if (strcmp(name, "My Camera") != 0) {
        *feed = NULL;
        return QVX_E_CAMERA_NO_HOST;
    }
    *feed = &g_feed;
    return S_OK;
}

HRESULT QvxFeedSend(void *feed, const void *pixels, int width, int height, int stride, DWORD format, DWORD flags)
{
    if (feed != &g_feed)
        return E_UNEXPECTED;
    if (!pixels || width < 1 || height < 1 || stride < width || format < 1 || format > 8 || flags > 3)
        return E_INVALIDARG;
    Log("send %d %d %d %u %u %08x", width, height, stride, (unsigned)format, (unsigned)flags,
        (unsigned)Crc32(pixels, FrameBytes(height, stride, format)));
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
