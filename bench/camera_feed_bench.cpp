// camera_feed_bench: the producer of the live-feed benchmark (bench/camera_live_bench.sh).
// It sends numbered 32-bit frames into a camera that a capture application has open
// and prints when each send was made.
//
//   camera_feed_bench CAMERA FRAMES [WIDTHxHEIGHT [MODE [FPS [PHASE]]]]
//
// Without PHASE: MODE lossless (the default; the bitmap Push of the C++ class, which
// waits for the camera to take each frame) sends as fast as the camera takes them;
// newest sends raw BGRA frames newest first (never waiting) at 0.995 x FPS, so they
// meet the camera's ticks at every phase over the run. With PHASE, both modes send
// raw BGRA frames on the sender's own clock (lossless with QVX_FEED_WAIT_FOR_HOSTS):
// "fixed" at exactly FPS (one phase all the run), "sweep" one frame slower over the run
// (FPS x FRAMES / (FRAMES + 1): every phase once).
//
// Frame n (from 1) carries n in a band of 24 black/white cells along its top 16 rows,
// most significant bit first, as `bmppush camera push` stamps its frames. Output, one
// line a frame: "push N CALL_US DONE_US", the system time (Unix microseconds, from
// GetSystemTimeAsFileTime: the clock of ffmpeg's wall-clock stamps) when Push was
// called and when it returned (the frame is in the channel then). Waits up to 30 s for
// a host to open the camera; exit code 0, or 1 with a message. The last line is "cpu
// USER_US KERNEL_US": this process's CPU time over the whole run.
#include <windows.h>

#include <cstdint>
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
    const bool newest = argc > 4 && std::wcscmp(argv[4], L"newest") == 0;
    const double fps = argc > 5 ? std::wcstod(argv[5], nullptr) : 30;
    if (!(fps > 0))
        return 1;
    const bool phased = argc > 6;
    const bool sweep = phased && std::wcscmp(argv[6], L"sweep") == 0;
    if (phased && !sweep && std::wcscmp(argv[6], L"fixed") != 0)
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

    qvx::CameraFeed feed;
    HRESULT hr = feed.Open(argv[1], 30000);
    if (FAILED(hr)) {
        std::fprintf(stderr, "camera_feed_bench: cannot open the camera: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    struct Times {
        long long call, done;
    };
    std::vector<Times> times(static_cast<size_t>(frames));
    long pushed = 0;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (long n = 1; n <= frames; ++n) {
        if (newest || phased) {
            // A steady rate 0.5 % below the camera's: over 200 frames the frames meet the
            // camera's ticks at every phase once, as a producer of its own clock would.
            const double factor = !phased ? 0.995 : sweep ? static_cast<double>(frames) / (frames + 1) : 1.0;
            const double due = (n - 1) / (fps * factor);
            const LONGLONG dueTicks = start.QuadPart + static_cast<LONGLONG>(due * frequency.QuadPart);
            for (QueryPerformanceCounter(&now); now.QuadPart < dueTicks; QueryPerformanceCounter(&now)) {
                const LONGLONG ms = (dueTicks - now.QuadPart) * 1000 / frequency.QuadPart;
                Sleep(ms > 1 ? static_cast<DWORD>(ms - 1) : 0);
            }
        }
        for (int bit = 0; bit < kCodeBits; ++bit) {
            const uint32_t value = ((n >> (kCodeBits - 1 - bit)) & 1) ? 0xFFFFFFu : 0u;
            for (LONG y = 0; y < kBandRows; ++y)
                for (int x = width * bit / kCodeBits; x < width * (bit + 1) / kCodeBits; ++x)
                    pixels[y * width + x] = value;
        }
        times[n - 1].call = UnixMicroseconds();
        if (newest || phased)
            hr = feed.Send(bits, width, height, width * 4, QVX_FEED_BGRA, newest ? 0 : QVX_FEED_WAIT_FOR_HOSTS);
        else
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
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        auto us = [](const FILETIME &t) {
            return static_cast<long long>(((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10);
        };
        std::printf("cpu %lld %lld\n", us(user), us(kernel));
    }
    return pushed == frames ? 0 : 1;
}
