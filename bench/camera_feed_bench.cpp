// camera_feed_bench: the producer of the live-feed benchmark (bench/camera_live_bench.sh).
// It pushes numbered 32-bit frames into a camera that a capture application has open,
// as fast as the camera's back-pressure lets it, and prints when each push was made.
//
//   camera_feed_bench CAMERA FRAMES [WIDTHxHEIGHT]
//
// Frame n (from 1) carries n in a band of 24 black/white cells along its top 16 rows,
// most significant bit first, as `bmppush camera push` stamps its frames. Output, one
// line a frame: "push N CALL_US DONE_US", the system time (Unix microseconds, from
// GetSystemTimeAsFileTime: the clock of ffmpeg's wall-clock stamps) when Push was
// called and when it returned (the frame is in the channel then). Waits up to 30 s for
// a host to open the camera; exit code 0, or 1 with a message.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "QvxCameraFeed.h"
#include "hostkit/dib.h"
#include "platform/imaging/gdi_object.h"

namespace {

const int kCodeBits = 24;
const LONG kBandRows = 16;

long long UnixMicroseconds()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<long long>(ticks / 10 - 11644473600000000ULL);
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: camera_feed_bench CAMERA FRAMES [WIDTHxHEIGHT]\n");
        return 1;
    }
    const long frames = std::wcstol(argv[2], nullptr, 10);
    int width = 1920, height = 1080;
    if (argc > 3 && std::swscanf(argv[3], L"%dx%d", &width, &height) != 2)
        return 1;
    if (frames < 1 || width < kCodeBits || height < kBandRows)
        return 1;

    void *bits = nullptr;
    GdiObject<HBITMAP> bitmap(CreateDib(nullptr, width, -height, 32, &bits));
    if (!bitmap || !bits) {
        std::fprintf(stderr, "camera_feed_bench: no bitmap\n");
        return 1;
    }
    auto *pixels = static_cast<uint32_t *>(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y * width + x] = static_cast<uint32_t>((x * 255 / width) | ((y * 255 / height) << 8) | (96 << 16));

    CBmpPushCameraFeed feed;
    HRESULT hr = QVX_E_CAMERA_NO_HOST;
    for (int tries = 0; tries < 300 && hr == QVX_E_CAMERA_NO_HOST; ++tries) {
        hr = feed.Open(argv[1]);
        if (hr == QVX_E_CAMERA_NO_HOST)
            Sleep(100);
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "camera_feed_bench: cannot open the camera: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    struct Times {
        long long call, done;
    };
    std::vector<Times> times(static_cast<size_t>(frames));
    long pushed = 0;
    for (long n = 1; n <= frames; ++n) {
        for (int bit = 0; bit < kCodeBits; ++bit) {
            const uint32_t value = ((n >> (kCodeBits - 1 - bit)) & 1) ? 0xFFFFFFu : 0u;
            for (LONG y = 0; y < kBandRows; ++y)
                for (int x = width * bit / kCodeBits; x < width * (bit + 1) / kCodeBits; ++x)
                    pixels[y * width + x] = value;
        }
        times[n - 1].call = UnixMicroseconds();
        hr = feed.Push(bitmap.Get());
        times[n - 1].done = UnixMicroseconds();
        if (FAILED(hr)) {
            std::fprintf(stderr, "camera_feed_bench: frame %ld: 0x%08lX\n", n, static_cast<unsigned long>(hr));
            break;
        }
        ++pushed;
    }
    feed.Close();
    for (long n = 0; n < pushed; ++n)
        std::printf("push %ld %lld %lld\n", n + 1, times[n].call, times[n].done);
    return pushed == frames ? 0 : 1;
}
