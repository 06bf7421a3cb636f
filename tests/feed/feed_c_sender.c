/* A C program that feeds a camera through QvxCameraFeed.dll alone (QvxFeed.h, nothing
 * else of this project): first the argument checks, then one frame of each format and
 * orientation, lossless, so a capture shows each once and in order.
 *
 *   feed_c_sender CAMERA WIDTH HEIGHT
 *
 * Frame k (0 to 15) is format k / 2 + 1, bottom-up when k is odd; its picture is made
 * of 2 x 2 blocks: block (bx, by) of an RGB format is R = bx * 37 + k * 50, G = by * 53 +
 * k * 20, B = bx * by * 7 + k * 90 (each modulo 256); of GRAY8 the level bx * 37 + by * 11
 * + k * 50; of a YUV format Y = 16 + (bx * 29 + by * 13 + k * 40) % 220, U = 16 + (bx * 17 +
 * k * 30) % 225, V = 16 + (by * 23 + k * 60) % 225. camera_test.sh makes the same pictures.
 * Exit codes: 0 every check passed and every frame went; 10 no host; 1 anything else.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "QvxFeed.h"

static int g_failures = 0;

static void Expect(int ok, const char *what, HRESULT hr)
{
    if (!ok) {
        fprintf(stderr, "feed_c_sender: %s (0x%08lX)\n", what, (unsigned long)hr);
        ++g_failures;
    }
}

static unsigned char Byte(int value) { return (unsigned char)(value & 0xff); }

/* Writes frame k into buffer (rows stride apart, planes one after the other, turned
 * over when bottomUp) and returns its format. */
static DWORD MakeFrame(int k, int width, int height, int stride, int bottomUp, unsigned char *buffer)
{
    const DWORD format = (DWORD)(k / 2 + 1);
    int x, y;
    for (y = 0; y < height; ++y) {
        const int row = bottomUp ? height - 1 - y : y;
        unsigned char *out = buffer + (size_t)row * stride;
        for (x = 0; x < width; ++x) {
            const int bx = x / 2, by = y / 2;
            const unsigned char r = Byte(bx * 37 + k * 50), g = Byte(by * 53 + k * 20), b = Byte(bx * by * 7 + k * 90);
            const unsigned char Y = (unsigned char)(16 + (bx * 29 + by * 13 + k * 40) % 220);
            const unsigned char U = (unsigned char)(16 + (bx * 17 + k * 30) % 225);
            const unsigned char V = (unsigned char)(16 + (by * 23 + k * 60) % 225);
            switch (format) {
            case QVX_FEED_BGR24: out[x * 3] = b, out[x * 3 + 1] = g, out[x * 3 + 2] = r; break;
            case QVX_FEED_BGRA: out[x * 4] = b, out[x * 4 + 1] = g, out[x * 4 + 2] = r, out[x * 4 + 3] = 0x80; break;
            case QVX_FEED_RGB24: out[x * 3] = r, out[x * 3 + 1] = g, out[x * 3 + 2] = b; break;
            case QVX_FEED_RGBA: out[x * 4] = r, out[x * 4 + 1] = g, out[x * 4 + 2] = b, out[x * 4 + 3] = 0x80; break;
            case QVX_FEED_GRAY8: out[x] = Byte(bx * 37 + by * 11 + k * 50); break;
            case QVX_FEED_YUY2:
                out[x * 2] = Y;
                out[x * 2 + 1] = x % 2 ? V : U;
                break;
            default: { /* NV12 and I420: luma here, chroma below */
                const int chromaRows = height / 2;
                unsigned char *luma = out;
                luma[x] = Y;
                if (y % 2 == 0 && x % 2 == 0) {
                    const int crow = bottomUp ? chromaRows - 1 - y / 2 : y / 2;
                    unsigned char *chroma = buffer + (size_t)stride * height;
                    if (format == QVX_FEED_NV12) {
                        chroma[(size_t)crow * stride + x] = U;
                        chroma[(size_t)crow * stride + x + 1] = V;
                    } else {
                        const int half = stride / 2;
                        chroma[(size_t)crow * half + x / 2] = U;
                        chroma[(size_t)half * chromaRows + (size_t)crow * half + x / 2] = V;
                    }
                }
                break;
            }
            }
        }
    }
    return format;
}

int wmain(int argc, wchar_t **argv)
{
    QvxFeed *feed = NULL;
    HRESULT hr;
    int width, height, k;
    unsigned char *buffer;
    if (argc != 4) {
        fprintf(stderr, "usage: feed_c_sender CAMERA WIDTH HEIGHT\n");
        return 1;
    }
    width = (int)wcstol(argv[2], NULL, 10);
    height = (int)wcstol(argv[3], NULL, 10);

    /* Without a feed. */
    hr = QvxFeedOpen(NULL, 0, &feed);
    Expect(hr == E_INVALIDARG && feed == NULL, "Open with no name is E_INVALIDARG", hr);
    hr = QvxFeedOpen(L"", 0, &feed);
    Expect(hr == E_INVALIDARG, "Open with an empty name is E_INVALIDARG", hr);
    hr = QvxFeedOpen(argv[1], 0, NULL);
    Expect(hr == E_INVALIDARG, "Open with nowhere for the feed is E_INVALIDARG", hr);
    hr = QvxFeedOpen(L"feed_c_sender: a camera no one has", 0, &feed);
    Expect(hr == QVX_E_CAMERA_NO_HOST && feed == NULL, "a camera without a host is QVX_E_CAMERA_NO_HOST", hr);
    Expect(QvxFeedHostCount(NULL) == 0, "HostCount of no feed is 0", 0);
    hr = QvxFeedCancel(NULL);
    Expect(hr == E_HANDLE, "Cancel of no feed is E_HANDLE", hr);
    hr = QvxFeedSend(NULL, "x", 1, 1, 1, QVX_FEED_GRAY8, 0);
    Expect(hr == E_UNEXPECTED, "Send on no feed is E_UNEXPECTED", hr);
    QvxFeedClose(NULL);

    hr = QvxFeedOpen(argv[1], 30000, &feed);
    if (hr == QVX_E_CAMERA_NO_HOST) {
        fprintf(stderr, "feed_c_sender: no host (0x%08lX)\n", (unsigned long)hr);
        return 10;
    }
    Expect(hr == S_OK && feed != NULL, "Open of the camera", hr);
    if (FAILED(hr))
        return 1;
    Expect(QvxFeedHostCount(feed) >= 1, "HostCount of an open camera", 0);
    buffer = (unsigned char *)calloc((size_t)(width * 4 + 8) * height * 2, 1);
    if (!buffer)
        return 1;
    hr = QvxFeedSend(feed, NULL, width, height, width * 4, QVX_FEED_BGRA, 0);
    Expect(hr == E_INVALIDARG, "Send of no pixels is E_INVALIDARG", hr);
    hr = QvxFeedSend(feed, buffer, width, height, width * 4, 42, 0);
    Expect(hr == E_INVALIDARG, "Send of an unknown format is E_INVALIDARG", hr);
    hr = QvxFeedSend(feed, buffer, width, height, width * 4 - 1, QVX_FEED_BGRA, 0);
    Expect(hr == E_INVALIDARG, "Send with a stride short of a row is E_INVALIDARG", hr);
    hr = QvxFeedSend(feed, buffer, width + 1, height, width * 4 + 8, QVX_FEED_NV12, 0);
    Expect(hr == E_INVALIDARG, "NV12 of an odd width is E_INVALIDARG", hr);
    hr = QvxFeedSendBitmap(feed, NULL);
    Expect(hr == E_INVALIDARG, "SendBitmap of no bitmap is E_INVALIDARG", hr);

    hr = S_OK;
    for (k = 0; k < 16 && SUCCEEDED(hr); ++k) {
        const int bottomUp = k % 2;
        /* Some padding at the end of each row; even, as NV12 and I420 need. */
        const DWORD format = (DWORD)(k / 2 + 1);
        const int bytesPerPixel = format == QVX_FEED_BGRA || format == QVX_FEED_RGBA ? 4
                                  : format == QVX_FEED_BGR24 || format == QVX_FEED_RGB24 ? 3
                                  : format == QVX_FEED_YUY2 ? 2 : 1;
        const int stride = width * bytesPerPixel + 6;
        memset(buffer, 0xEE, (size_t)(width * 4 + 8) * height * 2);
        MakeFrame(k, width, height, stride, bottomUp, buffer);
        hr = QvxFeedSend(feed, buffer, width, height, stride, format,
                         QVX_FEED_WAIT_FOR_HOSTS | (bottomUp ? QVX_FEED_BOTTOM_UP : 0));
        Expect(hr == S_OK, "a frame sent lossless", hr);
        printf("sent frame %d\n", k);
        fflush(stdout);
    }
    /* The last frame stays until the camera has shown it for a period. */
    Sleep(500);
    free(buffer);
    QvxFeedClose(feed);
    return g_failures || k < 16 ? 1 : 0;
}
