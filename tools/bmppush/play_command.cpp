// bmppush play: hands the checked file list to the filter, which decodes and plays it.
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "hostkit/source_params.h"
#include "tools/bmppush/commands.h"
#include "tools/bmppush/console.h"
#include "tools/bmppush/help.h"
#include "tools/bmppush/source_graph.h"
#include "tools/bmppush/image_inputs.h"

using Microsoft::WRL::ComPtr;

namespace bmppush {

namespace {

struct PlayOptions {
    REFERENCE_TIME frameLength = 400000;
    long long loopCount = 1;
    DWORD pictureMs = 0;  // 0: one frame a picture
    bool gray = false;
    bool null = false;
    bool timing = false;
    std::wstring output;
    std::vector<std::wstring> inputs;
};

// The background check as the run sees it: its messages, and the frames to expect
// from the files found usable so far (all of them until it ends).
class CheckWatch : public RunWatch {
public:
    // passes counts the frames each usable file gives: loops times frames a picture.
    CheckWatch(LazyImageCheck *check, long long passes) : m_check(check), m_passes(passes) {}

    LONGLONG Poll(bool last, std::vector<std::wstring> *lines) override
    {
        if (last)
            m_check->WaitDone();
        *lines = m_check->TakeMessages();
        return static_cast<LONGLONG>(m_check->Usable()) * m_passes;
    }

private:
    LazyImageCheck *m_check;
    long long m_passes;
};

// Frames each picture is shown: its seconds in whole frame lengths, at least one.
long long FramesPerPicture(const PlayOptions &options)
{
    if (!options.pictureMs)
        return 1;
    const long long frames = (static_cast<long long>(options.pictureMs) * 10000 + options.frameLength / 2) /
                             options.frameLength;
    return frames > 0 ? frames : 1;
}

// The list the filter gets holds each file once a frame; past this many entries
// memory, not the user's intent, would decide.
const long long kMaxListEntries = 10000000;

int Play(const PlayOptions &options)
{
    RunTiming timing;
    timing.start = Milliseconds();
    if (CheckOutput(options.output) != kExitOk)
        return kExitBadOutput;
    // Only the first usable image is checked before the graph runs; the rest are
    // checked while it plays (the filter passes over unusable files by itself).
    LazyImageCheck check;
    const int checked = check.CheckFirst(options.inputs);
    if (checked != kExitOk)
        return checked;
    const std::vector<std::wstring> &files = check.Files();
    const UINT width = check.Width(), height = check.Height();
    timing.checked = Milliseconds();

    ComPtr<IBaseFilter> source;
    ComPtr<IBmpPushSourceParams> params;
    if (FAILED(CreatePushSource(&source, &params)))
        return kExitNotRegistered;

    // The frame size comes from the first image (the filter alone would read it
    // from a BMP header, which a PNG or JPEG does not have).
    HRESULT hr = SetConfig(params.Get(), static_cast<LONG>(width), static_cast<LONG>(height), options.frameLength);
    if (SUCCEEDED(hr) && options.gray)
        hr = SetGrayOutput(params.Get(), true);
    // N passes are the list repeated N times: an exact count, where switching the
    // loop flag off in time would race with the feeder. A picture held for several
    // frames is the same file that many times in a row: the filter's frames stay one
    // frame length each, so any downstream rate holds.
    const long long repeats = FramesPerPicture(options);
    if (SUCCEEDED(hr)) {
        std::vector<std::wstring> list;
        try {
            for (long long pass = 0; pass < options.loopCount; ++pass) {
                for (const std::wstring &file : files)
                    list.insert(list.end(), static_cast<size_t>(repeats), file);
            }
        } catch (const std::bad_alloc &) {
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr))
            hr = SetFileList(params.Get(), list);
    }
    if (FAILED(hr)) {
        Err(L"cannot configure the filter: " + SystemMessage(hr));
        return kExitFailed;
    }
    timing.created = Milliseconds();

    Graph graph;
    int result = graph.Build(source.Get(), options.null ? std::wstring() : options.output);
    LONGLONG delivered = 0;
    if (result == kExitOk) {
        timing.managerMs = graph.managerMs;
        check.StartRest();
        CheckWatch watch(&check, options.loopCount * repeats);
        const LONGLONG before = FramesDelivered(params.Get());
        result = graph.RunToCompletion(params.Get(), static_cast<LONGLONG>(files.size()) * options.loopCount * repeats,
                                       nullptr, nullptr, options.timing ? &timing : nullptr, &watch);
        delivered = FramesDelivered(params.Get()) - before;
    }
    graph.TearDown();
    source.Reset();
    params.Reset();
    if (result != kExitOk)
        return result;
    // The run's last poll waited for the check, so the counts are final.
    const LONGLONG expected = static_cast<LONGLONG>(check.Usable()) * options.loopCount * repeats;
    const int skipped = check.Skipped();
    timing.checkDone = check.DoneAt();
    const double fps = 10000000.0 / static_cast<double>(options.frameLength);
    wchar_t rate[32];
    std::swprintf(rate, 32, L"%.3f", fps);
    Out(L"wrote " + std::to_wstring(delivered) + L" frames (" + std::to_wstring(width) + L"x" +
        std::to_wstring(height) + L", " + (options.gray ? L"8-bit gray" : L"RGB24") + L", " + rate + L" fps) " +
        (options.null ? std::wstring(L"to a Null Renderer") : L"to " + options.output) +
        (skipped ? L"; " + std::to_wstring(skipped) + L" input(s) skipped" : L""));
    if (options.timing)
        timing.Print();
    if (delivered != expected) {
        Err(L"expected " + std::to_wstring(expected) + L" frames, but " + std::to_wstring(delivered) +
            L" were delivered");
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int PlayCommand(int argc, wchar_t **argv)
{
    PlayOptions options;
    bool fpsGiven = false, lengthGiven = false;
    for (int i = 0; i < argc; ++i) {
        const std::wstring arg = argv[i];
        long long number = 0;
        if (ParseOutput(argc, argv, &i, &options.output, &options.null)) {
        } else if (arg == L"--fps" && i + 1 < argc) {
            if (!ParseFps(argv[++i], &options.frameLength)) {
                Err(L"--fps takes a rate from 0.01 to 10000000 frames a second, e.g. 25 or 29.97");
                return kExitUsage;
            }
            fpsGiven = true;
        } else if (arg == L"--frame-length" && i + 1 < argc) {
            if (!ParseLongLong(argv[++i], 1, &number)) {
                Err(L"--frame-length takes a positive number of 100-ns units");
                return kExitUsage;
            }
            options.frameLength = number;
            lengthGiven = true;
        } else if (arg == L"--loop-count" && i + 1 < argc) {
            if (!ParseLongLong(argv[++i], 1, &number) || number > 100000) {
                Err(L"--loop-count takes a number of passes from 1 to 100000");
                return kExitUsage;
            }
            options.loopCount = number;
        } else if (arg == L"--seconds-per-picture" && i + 1 < argc) {
            if (!ParseSecondsPerPicture(argv[++i], &options.pictureMs)) {
                Err(L"--seconds-per-picture takes 0.01 to 86400 seconds, e.g. 5 or 0.5");
                return kExitUsage;
            }
        } else if (arg == L"--gray") {
            options.gray = true;
        } else if (arg == L"--timing") {
            options.timing = true;
        } else if (!arg.empty() && arg[0] == L'-' && arg.size() > 1) {
            Err(L"unknown option " + arg);
            return UsageError(L"play");
        } else {
            options.inputs.push_back(arg);
        }
    }
    if (fpsGiven && lengthGiven) {
        Err(L"give either --fps or --frame-length, not both");
        return kExitUsage;
    }
    if (options.inputs.empty()) {
        Err(L"no input files or folders given");
        return UsageError(L"play");
    }
    if (FramesPerPicture(options) * options.loopCount > kMaxListEntries) {
        Err(L"--seconds-per-picture with this rate and --loop-count asks for more than " +
            std::to_wstring(kMaxListEntries) + L" frames a picture; give fewer seconds, a lower rate or fewer loops");
        return kExitUsage;
    }
    if (options.null == !options.output.empty()) {
        Err(L"give exactly one of -o OUT.avi and --null");
        return kExitUsage;
    }
    return Play(options);
}

}  // namespace bmppush
