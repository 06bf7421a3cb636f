// channel_bench: the live-feed channel between two processes at 1920 x 1080, 32 bits:
// frames per second flat out and the delay from a push to the camera side having the
// frame, against a plain memcpy of one frame measured in the same run.
//
//   channel_bench [--frames N]     the camera side; it starts itself as the producer
//   channel_bench produce CAMERA N INTERVAL_MS   (the producer process)
//
// The producer writes the QueryPerformanceCounter value (one clock for every process)
// into each frame's first 8 bytes just before pushing it; the reader subtracts it from
// the time its copy is complete. Prints readable lines and "result KEY VALUE" lines for
// scripts/bench. Every wait has a limit.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "QvxFeed.h"
#include "channel/channel_sender.h"
#include "channel/channel_wire.h"
#include "hostkit/dib.h"
#include "channel/channel_reader.h"
#include "platform/imaging/gdi_object.h"
#include "platform/unique_handle.h"

namespace {

const LONG kWidth = 1920, kHeight = 1080;
const uint32_t kFrameBytes = kWidth * kHeight * 4;

LONGLONG Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double Frequency()
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
}

double Ms(LONGLONG ticks) { return 1000.0 * static_cast<double>(ticks) / Frequency(); }

void Result(const char *key, double value)
{
    std::printf("result %s %.4f\n", key, value);
    std::fflush(stdout);
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

int Produce(const wchar_t *camera, long frames, long intervalMs)
{
    qvx::CChannelSender feed;
    if (feed.Open(camera) != S_OK)
        return 3;
    feed.SetWaitLimit(5000);
    void *bits = nullptr;
    GdiObject<HBITMAP> frame(CreateDib(nullptr, kWidth, -kHeight, 32, &bits));
    if (!frame)
        return 4;
    std::memset(bits, 0x40, kFrameBytes);
    const LONGLONG start = Now();
    for (long n = 0; n < frames; ++n) {
        if (intervalMs > 0) {
            const LONGLONG due = start + static_cast<LONGLONG>(Frequency() * n * intervalMs / 1000.0);
            while (Now() < due)
                Sleep(1);
        }
        const LONGLONG stamp = Now();
        std::memcpy(bits, &stamp, sizeof(stamp));
        GdiFlush();
        if (FAILED(feed.Push(frame.Get())))
            return 5;
    }
    return 0;
}

struct Run {
    double fps = 0;
    double medianMs = 0;
    double p99Ms = 0;
    size_t frames = 0;
};

// Starts the producer and takes `frames` frames; false when it fails or stalls.
bool Measure(long frames, long intervalMs, Run *run)
{
    static int round = 0;
    const std::wstring camera = L"channel bench " + std::to_wstring(GetCurrentProcessId()) + L"." +
                                std::to_wstring(++round);
    std::unique_ptr<qvx::CChannelReader> reader;
    if (qvx::CChannelReader::Open(camera.c_str(), kWidth, kHeight, &reader) != S_OK)
        return false;
    std::vector<uint8_t> buffer(reader->SlotBytes());
    qvx::ChannelFrame frame = {};
    reader->ReadFrame(&frame, buffer.data(), static_cast<uint32_t>(buffer.size()));  // active from the start

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" produce \"" + camera + L"\" " + std::to_wstring(frames) +
                        L" " + std::to_wstring(intervalMs);
    std::vector<wchar_t> command(line.begin(), line.end());
    command.push_back(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    UniqueHandle process(info.hProcess), thread(info.hThread);

    std::vector<double> delays;
    LONGLONG first = 0, last = 0, lastProgress = Now();
    while (delays.size() < static_cast<size_t>(frames) && Ms(Now() - lastProgress) < 20000) {
        const qvx::CChannelReader::Read result =
            reader->ReadFrame(&frame, buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (result != qvx::CChannelReader::Read::kFrame) {
            SwitchToThread();
            continue;
        }
        const LONGLONG now = Now();
        LONGLONG stamp = 0;
        std::memcpy(&stamp, buffer.data(), sizeof(stamp));
        delays.push_back(Ms(now - stamp));
        if (!first)
            first = now;
        last = lastProgress = now;
    }
    if (WaitForSingleObject(process.Get(), 20000) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 9);
        return false;
    }
    DWORD code = 1;
    GetExitCodeProcess(process.Get(), &code);
    if (code != 0 || delays.size() != static_cast<size_t>(frames))
        return false;
    run->frames = delays.size();
    run->fps = last > first ? static_cast<double>(delays.size() - 1) * 1000.0 / Ms(last - first) : 0;
    run->medianMs = Percentile(delays, 0.5);
    run->p99Ms = Percentile(delays, 0.99);
    return true;
}

int Bench(long frames)
{
    // The baseline: one frame's bytes copied by memcpy, the least any copy can cost.
    std::vector<uint8_t> from(kFrameBytes, 1), to(kFrameBytes);
    std::memcpy(to.data(), from.data(), kFrameBytes);  // fault the pages in first
    const int copies = 200;
    const LONGLONG start = Now();
    for (int i = 0; i < copies; ++i) {
        from[static_cast<size_t>(i) * 4096 % kFrameBytes] = static_cast<uint8_t>(i);
        std::memcpy(to.data(), from.data(), kFrameBytes);
    }
    const double copyMs = Ms(Now() - start) / copies;
    std::printf("memcpy of one %ldx%ld 32-bit frame (%u bytes): %.3f ms, %.0f frames/s\n", kWidth, kHeight,
                kFrameBytes, copyMs, 1000.0 / copyMs);
    Result("channel_memcpy_ms", copyMs);
    Result("channel_memcpy_fps", 1000.0 / copyMs);

    Run flat, paced;
    if (!Measure(frames, 0, &flat)) {
        std::fprintf(stderr, "channel_bench: the flat-out run failed\n");
        return 1;
    }
    std::printf("flat out, two processes: %.1f frames/s (%.2f of memcpy, which the channel does twice), delay "
                "median %.2f ms, p99 %.2f ms, %zu frames\n",
                flat.fps, flat.fps * copyMs / 1000.0, flat.medianMs, flat.p99Ms, flat.frames);
    Result("channel_flat_fps", flat.fps);
    Result("channel_flat_median_ms", flat.medianMs);
    Result("channel_flat_p99_ms", flat.p99Ms);
    const long pacedFrames = std::max<long>(30, frames / 4);
    if (!Measure(pacedFrames, 33, &paced)) {
        std::fprintf(stderr, "channel_bench: the paced run failed\n");
        return 1;
    }
    std::printf("paced at 30 frames/s: delay median %.2f ms, p99 %.2f ms (%.2f memcpy times), %zu frames\n",
                paced.medianMs, paced.p99Ms, paced.medianMs / copyMs, paced.frames);
    Result("channel_paced_median_ms", paced.medianMs);
    Result("channel_paced_p99_ms", paced.p99Ms);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc == 5 && std::wstring(argv[1]) == L"produce")
        return Produce(argv[2], std::wcstol(argv[3], nullptr, 10), std::wcstol(argv[4], nullptr, 10));
    long frames = 300;
    if (argc == 3 && std::wstring(argv[1]) == L"--frames")
        frames = std::max(2L, std::wcstol(argv[2], nullptr, 10));
    else if (argc != 1) {
        std::fprintf(stderr, "usage: channel_bench [--frames N]\n");
        return 2;
    }
    return Bench(frames);
}
