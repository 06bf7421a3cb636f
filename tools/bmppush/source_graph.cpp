#include "tools/bmppush/source_graph.h"

#include <cwchar>

#include "hostkit/graph_parts.h"
#include "hostkit/source_params.h"
#include "tools/stream_sink/stream_sink.h"

using Microsoft::WRL::ComPtr;

namespace bmppush {

namespace {

const DWORD kStallTimeoutMs = 30000;  // no frame for this long: give up instead of hanging

// Why OUTPUT cannot become a file, or empty: said before the graph is built, as the
// writer's own error for a folder is only "access denied".
std::wstring OutputProblem(const std::wstring &output)
{
    const DWORD attributes = GetFileAttributesW(output.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return L"it is a folder; give a file name in it, e.g. " + output + L"\\out.avi";
    const size_t slash = output.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash == 0 || output[slash - 1] == L':')
        return std::wstring();
    const std::wstring folder = output.substr(0, slash);
    const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES)
        return L"the folder " + folder + L" does not exist";
    if (!(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return folder + L" is a file, not a folder";
    return std::wstring();
}

}  // namespace

int CheckOutput(const std::wstring &output)
{
    const std::wstring problem = output.empty() ? std::wstring() : OutputProblem(output);
    if (problem.empty())
        return kExitOk;
    Err(L"cannot write " + output + L": " + problem);
    return kExitBadOutput;
}

// The filter, created through COM as any host does.
HRESULT CreatePushSource(ComPtr<IBaseFilter> *filter, ComPtr<IBmpPushSourceParams> *params)
{
    HRESULT hr = CoCreateInstance(CLSID_BmpPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(filter->GetAddressOf()));
    if (hr == REGDB_E_CLASSNOTREG || hr == CO_E_DLLNOTFOUND || hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
        Err(L"the push source filter is not registered (" + SystemMessage(hr) +
            L"); register it with: regsvr32 QVX_BMPPushSrc.ax");
        return hr;
    }
    if (FAILED(hr)) {
        Err(L"cannot create the push source filter: " + SystemMessage(hr));
        return hr;
    }
    hr = (*filter)->QueryInterface(IID_PPV_ARGS(params->GetAddressOf()));
    if (FAILED(hr))
        Err(L"the registered filter has no IBmpPushSourceParams: " + SystemMessage(hr));
    return hr;
}

int Graph::Build(IBaseFilter *source, const std::wstring &output)
{
    const double creating = Milliseconds();
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder));
    managerMs = Milliseconds() - creating;
    if (FAILED(hr)) {
        Err(L"cannot create the filter graph manager: " + SystemMessage(hr));
        return kExitFailed;
    }
    builder.As(&control);
    builder.As(&events);
    ComPtr<IMediaFilter> mediaFilter;
    builder.As(&mediaFilter);
    if (mediaFilter)
        mediaFilter->SetSyncSource(nullptr);
    hr = builder->AddFilter(source, L"Quorvex BMP Push Source Filter");
    if (FAILED(hr)) {
        Err(L"cannot add the filter to the graph: " + SystemMessage(hr));
        return kExitFailed;
    }
    ComPtr<IPin> out = FirstPin(source, PINDIR_OUTPUT);
    if (output.empty()) {
        ComPtr<IBaseFilter> renderer;
        hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer));
        if (SUCCEEDED(hr))
            hr = builder->AddFilter(renderer.Get(), L"Null Renderer");
        if (SUCCEEDED(hr))
            hr = builder->ConnectDirect(out.Get(), FirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr);
        if (FAILED(hr)) {
            Err(L"cannot connect the filter to a Null Renderer: " + SystemMessage(hr));
            return kExitFailed;
        }
        return kExitOk;
    }
    hr = BuildAviFileGraph(builder.Get(), out.Get(), output.c_str());
    if (FAILED(hr)) {
        const bool fileProblem = HRESULT_FACILITY(hr) == FACILITY_WIN32;
        Err((fileProblem ? L"cannot write " + output + L": " : L"cannot build the AVI writing graph: ") +
            SystemMessage(hr));
        return fileProblem ? kExitBadOutput : kExitFailed;
    }
    return kExitOk;
}

int Graph::RunToCompletion(IBmpPushSourceParams *params, LONGLONG expected, bool (*feed)(void *), void *feedContext,
                    RunTiming *timing, RunWatch *watch)
{
    const LONGLONG timingBase = timing ? FramesDelivered(params) : 0;
    if (timing)
        timing->run = Milliseconds();
    HRESULT hr = control->Run();
    if (FAILED(hr)) {
        Err(L"cannot run the graph: " + SystemMessage(hr));
        control->Stop();
        return kExitFailed;
    }
    const LONGLONG start = FramesDelivered(params);
    LONGLONG last = -1;
    ULONGLONG lastChange = GetTickCount64();
    int result = kExitOk;
    for (;;) {
        if (feed && !feed(feedContext)) {
            result = kExitFailed;
            break;
        }
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        bool complete = false;
        while (SUCCEEDED(events->GetEvent(&code, &p1, &p2, feed ? 0 : timing ? 1 : 100))) {
            events->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE) {
                complete = true;
            } else if (code == EC_ERRORABORT || code == EC_USERABORT) {
                Err(L"the graph stopped with an error: " + SystemMessage(static_cast<HRESULT>(p1)));
                result = kExitFailed;
                complete = true;
            }
        }
        if (timing) {
            const LONGLONG frames = FramesDelivered(params) - timingBase;
            if (frames > timing->frames) {
                const double now = Milliseconds();
                if (timing->frames == 0)
                    timing->firstFrame = now;
                timing->lastFrame = now;
                timing->frames = frames;
            }
            if (complete)
                timing->end = Milliseconds();
        }
        const LONGLONG delivered = FramesDelivered(params) - start;
        bool reprint = delivered != last;
        if (watch) {
            // The progress line is ended before other lines, then drawn again.
            std::vector<std::wstring> lines;
            const LONGLONG now = watch->Poll(complete, &lines);
            reprint = reprint || now != expected || !lines.empty();
            expected = now;
            if (!lines.empty() && last >= 0)
                Print(stderr, L"\n");
            for (const std::wstring &text : lines)
                Err(text);
        }
        if (reprint) {
            if (delivered != last)
                lastChange = GetTickCount64();
            last = delivered;
            wchar_t line[96];
            std::swprintf(line, 96, L"\rframes delivered: %lld / %lld", static_cast<long long>(delivered),
                          static_cast<long long>(expected));
            Print(stderr, line);
        }
        if (complete)
            break;
        if (GetTickCount64() - lastChange > kStallTimeoutMs) {
            Err(L"\nno frame for 30 s; giving up");
            result = kExitFailed;
            break;
        }
    }
    Print(stderr, L"\n");
    control->Stop();
    if (timing)
        timing->stopped = Milliseconds();
    return result;
}

void Graph::TearDown()
{
    if (control)
        control->Stop();
    RemoveAllFilters(builder.Get());
    events.Reset();
    control.Reset();
    builder.Reset();
}

}  // namespace bmppush
