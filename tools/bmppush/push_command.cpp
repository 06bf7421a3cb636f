// bmppush push: the application path, GDI-drawn frames pushed as HBITMAPs.
#include <cwchar>
#include <string>

#include "hostkit/source_params.h"
#include "tools/bmppush/commands.h"
#include "tools/bmppush/console.h"
#include "tools/bmppush/help.h"
#include "tools/bmppush/source_graph.h"
#include "platform/imaging/gdi_object.h"
#include "tools/bmppush/frame_drawing.h"

using Microsoft::WRL::ComPtr;

namespace bmppush {

namespace {

struct PushOptions {
    long long count = 0;
    LONG width = 320;
    LONG height = 240;
    REFERENCE_TIME frameLength = 400000;
    bool null = false;
    bool timing = false;
    std::wstring output;
};

struct PushFeed {
    IBmpPushSourceParams *params;
    const PushOptions *options;
    HDC dc;
    long long next;
    bool ended;
};

// Pushes the next frame (or, after the last, the end marker). Pushing waits while the
// filter's queue is full, which paces the producer to the stream.
bool PushNext(void *context)
{
    auto *feed = static_cast<PushFeed *>(context);
    if (feed->ended)
        return true;
    if (feed->next >= feed->options->count) {
        PushEndMarker(feed->params);
        feed->ended = true;
        return true;
    }
    GdiObject<HBITMAP> frame(DrawFrame(feed->dc, feed->options->width, feed->options->height, feed->next,
                                       feed->options->count));
    if (!frame) {
        Err(L"cannot draw a frame: " + SystemMessage(HRESULT_FROM_WIN32(GetLastError())));
        return false;
    }
    const HRESULT hr = PushBitmap(feed->params, frame.Get());  // the filter copies the pixels
    if (hr != S_OK) {
        Err(L"the filter refused frame " + std::to_wstring(feed->next + 1) + L": " + SystemMessage(hr));
        return false;
    }
    ++feed->next;
    return true;
}

int Push(const PushOptions &options)
{
    RunTiming timing;
    timing.start = Milliseconds();
    if (CheckOutput(options.output) != kExitOk)
        return kExitBadOutput;
    ComPtr<IBaseFilter> source;
    ComPtr<IBmpPushSourceParams> params;
    if (FAILED(CreatePushSource(&source, &params)))
        return kExitNotRegistered;
    HRESULT hr = SetConfig(params.Get(), options.width, options.height, options.frameLength);
    if (FAILED(hr)) {
        Err(L"cannot configure the filter: " + SystemMessage(hr));
        return kExitFailed;
    }
    Graph graph;
    int result = graph.Build(source.Get(), options.null ? std::wstring() : options.output);
    LONGLONG delivered = 0;
    if (result == kExitOk) {
        HDC dc = CreateCompatibleDC(nullptr);
        PushFeed feed = {params.Get(), &options, dc, 0, false};
        const LONGLONG before = FramesDelivered(params.Get());
        result = graph.RunToCompletion(params.Get(), options.count, PushNext, &feed,
                                       options.timing ? &timing : nullptr);
        delivered = FramesDelivered(params.Get()) - before;
        DeleteDC(dc);
    }
    graph.TearDown();
    source.Reset();
    params.Reset();
    if (result != kExitOk)
        return result;
    Out(L"pushed " + std::to_wstring(delivered) + L" frames (" + std::to_wstring(options.width) + L"x" +
        std::to_wstring(options.height) + L") " +
        (options.null ? std::wstring(L"to a Null Renderer") : L"to " + options.output));
    if (options.timing)
        timing.Print();
    if (delivered != options.count) {
        Err(L"pushed " + std::to_wstring(options.count) + L" frames, but " + std::to_wstring(delivered) +
            L" were delivered");
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int PushCommand(int argc, wchar_t **argv)
{
    PushOptions options;
    for (int i = 0; i < argc; ++i) {
        const std::wstring arg = argv[i];
        long long number = 0;
        if (ParseOutput(argc, argv, &i, &options.output, &options.null)) {
        } else if (arg == L"--count" && i + 1 < argc) {
            if (!ParseLongLong(argv[++i], 1, &number) || number > 10000000) {
                Err(L"--count takes a number of frames from 1 to 10000000");
                return kExitUsage;
            }
            options.count = number;
        } else if (arg == L"--size" && i + 1 < argc) {
            int w = 0, h = 0;
            wchar_t extra = 0;
            if (std::swscanf(argv[++i], L"%dx%d%lc", &w, &h, &extra) != 2 || w < 1 || h < 1 || w > 8192 ||
                h > 8192) {
                Err(L"--size takes WIDTHxHEIGHT from 1x1 to 8192x8192, e.g. 640x480");
                return kExitUsage;
            }
            options.width = w;
            options.height = h;
        } else if (arg == L"--fps" && i + 1 < argc) {
            if (!ParseFps(argv[++i], &options.frameLength)) {
                Err(L"--fps takes a rate from 0.01 to 10000000 frames a second, e.g. 25 or 29.97");
                return kExitUsage;
            }
        } else if (arg == L"--timing") {
            options.timing = true;
        } else {
            Err(L"unknown argument " + arg);
            return UsageError(L"push");
        }
    }
    if (options.count < 1) {
        Err(L"push needs --count N");
        return kExitUsage;
    }
    if (options.null == !options.output.empty()) {
        Err(L"give exactly one of -o OUT.avi and --null");
        return kExitUsage;
    }
    return Push(options);
}

}  // namespace bmppush
