// bmppush: a command-line host for the registered push source filter. It uses the
// filter through COM only, as any DirectShow application would.
//
//   bmppush play [--fps F | --frame-length UNITS] [--loop-count N] [--gray] [--timing]
//                [-o OUT.avi | --null] FILES-OR-FOLDERS...
//   bmppush push --count N [--size WxH] [--fps F] [--timing] [-o OUT.avi | --null]
//   bmppush snapshot IN-IMAGE OUT.bmp
//   bmppush camera add NAME [--size WxH] [--fps F] [--gray] FILES-OR-FOLDERS...
//   bmppush camera list | remove NAME           (camera_commands.cpp)
//   bmppush camera push NAME [--count N] [--fps F] [--size WxH]  (camera_push.cpp)
//   bmppush which
//
// which prints the module file that COM loads for the filter in a process of
// this program's width (a 32-bit and a 64-bit host each have their own).
// --timing adds one line of run times for benchmarks (scripts/bench):
//   timing: frames=N total_ms=T run_ms=R first_ms=F span_ms=S fps=P stop_ms=Q
// total: the whole command after start-up; run: Run() to the end of the stream;
// first: Run() to the first filled frame; span: first to last filled frame;
// fps: (N - 1) / span; stop: Stop(), which is when the AVI Mux writes its index.
#include <windows.h>
#include <dshow.h>
#include <gdiplus.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <memory>
#include <vector>

#include "QvxBmpPushSrc.h"
#include "platform/imaging/gdi_object.h"
#include "platform/imaging/gdiplus_session.h"
#include "tools/bmppush/camera_commands.h"
#include "tools/bmppush/camera_push.h"
#include "tools/bmppush/frame_drawing.h"
#include "tools/stream_sink/stream_sink.h"

using Microsoft::WRL::ComPtr;

__CRT_UUID_DECL(IMediaEventEx, 0x56a868c0, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70)

namespace {

// Exit codes.
enum : int {
    kExitOk = 0,
    kExitFailed = 1,        // the graph or the filter failed while running
    kExitUsage = 2,         // bad command line, no input
    kExitNotRegistered = 3, // the filter's class is not registered
    kExitBadInput = 4,      // no usable image among the inputs, or an input that is not an image
    kExitBadOutput = 5,     // the output cannot be written
};

const CLSID kClsidNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const DWORD kStallTimeoutMs = 30000;  // no frame for this long: give up instead of hanging

std::string Utf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

// Console text as UTF-8 bytes: the C runtime's wide output garbles non-ASCII names.
void Print(FILE *stream, const std::wstring &text)
{
    const std::string bytes = Utf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

void Out(const std::wstring &text) { Print(stdout, text + L"\n"); }
void Err(const std::wstring &text) { Print(stderr, L"bmppush: " + text + L"\n"); }

std::wstring Hex(HRESULT hr)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

double Milliseconds()
{
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency);
}

// Run times for --timing, in milliseconds on one clock; a negative time was never reached.
struct RunTiming {
    double start = -1;       // the command began its work
    double run = -1;         // IMediaControl::Run was called
    double firstFrame = -1;  // the first frame was filled
    double lastFrame = -1;   // the frame count last grew
    double end = -1;         // the stream ended (EC_COMPLETE)
    double stopped = -1;     // IMediaControl::Stop returned
    LONGLONG frames = 0;

    void Print() const
    {
        const double span = lastFrame - firstFrame;
        const double fps = frames > 1 && span > 0 ? static_cast<double>(frames - 1) * 1000.0 / span : 0.0;
        wchar_t line[192];
        std::swprintf(line, 192,
                      L"timing: frames=%lld total_ms=%.1f run_ms=%.1f first_ms=%.1f span_ms=%.1f fps=%.2f stop_ms=%.1f",
                      static_cast<long long>(frames), Milliseconds() - start, end - run, firstFrame - run, span, fps,
                      stopped - end);
        Out(line);
    }
};

std::wstring SystemMessage(HRESULT hr)
{
    wchar_t *message = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    std::wstring text = message ? message : L"";
    if (message)
        LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text.empty() ? Hex(hr) : text + L" (" + Hex(hr) + L")";
}

int Usage()
{
    Print(stderr,
          L"usage:\n"
          L"  bmppush play [--fps F | --frame-length UNITS] [--loop-count N] [--gray] [--timing]\n"
          L"               [-o OUT.avi | --null] FILES-OR-FOLDERS...\n"
          L"  bmppush push --count N [--size WxH] [--fps F] [--timing] [-o OUT.avi | --null]\n"
          L"  bmppush snapshot IN-IMAGE OUT.bmp\n"
          L"  bmppush camera add NAME [--size WxH] [--fps F] [--gray] FILES-OR-FOLDERS...\n"
          L"  bmppush camera list | bmppush camera remove NAME\n"
          L"  bmppush camera push NAME [--count N] [--fps F] [--size WxH]\n"
          L"  bmppush which\n"
          L"Folders are expanded one level (hidden files and subfolders are skipped).\n");
    return kExitUsage;
}

bool ParseLongLong(const wchar_t *text, long long minimum, long long *value)
{
    wchar_t *end = nullptr;
    errno = 0;
    const long long parsed = std::wcstoll(text, &end, 10);
    if (errno || !end || *end || end == text || parsed < minimum)
        return false;
    *value = parsed;
    return true;
}

bool ParseFps(const wchar_t *text, REFERENCE_TIME *frameLength)
{
    wchar_t *end = nullptr;
    const double fps = std::wcstod(text, &end);
    if (!end || *end || end == text || !(fps >= 0.01 && fps <= 10000000.0))
        return false;
    *frameLength = static_cast<REFERENCE_TIME>(10000000.0 / fps + 0.5);
    return *frameLength > 0;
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

HRESULT SetConfig(IBmpPushSourceParams *params, LONG width, LONG height, REFERENCE_TIME frameLength)
{
    BmpPushConfig config = {width, height, frameLength, 0};
    VARIANT value = {};
    value.byref = &config;
    return params->SetValue(&BPS_Config, &value);
}

LONGLONG FramesDelivered(IBmpPushSourceParams *params)
{
    BmpPushConfig config = {};
    VARIANT value = {};
    value.byref = &config;
    params->GetValue(&BPS_Config, &value);
    return config.framesDelivered;
}

ComPtr<IPin> FirstPin(IBaseFilter *filter, PIN_DIRECTION wanted)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    ComPtr<IPin> pin;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            return pin;
        pin.Reset();
    }
    return nullptr;
}

// A graph of source -> AVI Mux -> file, or source -> Null Renderer, with no
// reference clock so frames flow as fast as they are made.
struct Graph {
    ComPtr<IGraphBuilder> builder;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;

    int Build(IBaseFilter *source, const std::wstring &output)
    {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder));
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

    // Runs until the stream ends; the progress line shows frames delivered. With a
    // timing record the frame count is watched every millisecond instead of every 100.
    int RunToCompletion(IBmpPushSourceParams *params, LONGLONG expected, bool (*feed)(void *), void *feedContext,
                        RunTiming *timing)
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
            if (delivered != last) {
                last = delivered;
                lastChange = GetTickCount64();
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

    void TearDown()
    {
        if (control)
            control->Stop();
        if (builder) {
            ComPtr<IEnumFilters> filters;
            std::vector<ComPtr<IBaseFilter>> all;
            if (SUCCEEDED(builder->EnumFilters(&filters))) {
                ComPtr<IBaseFilter> filter;
                while (filters->Next(1, &filter, nullptr) == S_OK)
                    all.push_back(std::move(filter));
            }
            for (auto &filter : all)
                builder->RemoveFilter(filter.Get());
        }
        events.Reset();
        control.Reset();
        builder.Reset();
    }
};

bool IsImageName(const std::wstring &name)
{
    const size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos)
        return false;
    std::wstring ext = name.substr(dot);
    for (auto &c : ext)
        c = static_cast<wchar_t>(towlower(c));
    static const wchar_t *const known[] = {L".bmp", L".dib", L".png", L".jpg", L".jpeg", L".jpe",
                                           L".gif", L".tif", L".tiff"};
    return std::any_of(std::begin(known), std::end(known), [&](const wchar_t *k) { return ext == k; });
}

// A folder expands one level: its files (not hidden, not subfolders) whose names
// look like images, in name order; anything else is taken as a file.
bool ExpandInputs(const std::vector<std::wstring> &inputs, std::vector<std::wstring> *files)
{
    for (const std::wstring &input : inputs) {
        const DWORD attributes = GetFileAttributesW(input.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            Err(L"skipped " + input + L": " + SystemMessage(HRESULT_FROM_WIN32(GetLastError())));
            continue;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            files->push_back(input);
            continue;
        }
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((input + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN))
                    continue;
                if (IsImageName(entry.cFileName))
                    found.push_back(input + L"\\" + entry.cFileName);
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        std::sort(found.begin(), found.end());
        if (found.empty())
            Err(L"no image files in folder " + input);
        files->insert(files->end(), found.begin(), found.end());
    }
    return !files->empty();
}

// Width and height of an image file as GDI+ reads it; false if it is not an image.
// The size of a plain, complete uncompressed BMP file read from its headers alone:
// GDI+ under Wine decodes the whole picture just to report its size, which made the
// check of a long list cost as much as playing it. Anything else is left to GDI+.
bool PlainBmpSize(const std::wstring &path, UINT *width, UINT *height)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BYTE headers[54];
    DWORD read = 0;
    LARGE_INTEGER size = {};
    const bool ok = ReadFile(file, headers, sizeof(headers), &read, nullptr) && read == sizeof(headers) &&
                    GetFileSizeEx(file, &size);
    CloseHandle(file);
    if (!ok || headers[0] != 'B' || headers[1] != 'M')
        return false;
    auto u32 = [&](int at) { return static_cast<DWORD>(headers[at] | headers[at + 1] << 8 | headers[at + 2] << 16 |
                                                       static_cast<DWORD>(headers[at + 3]) << 24); };
    auto u16 = [&](int at) { return static_cast<WORD>(headers[at] | headers[at + 1] << 8); };
    const DWORD pixelOffset = u32(10), infoSize = u32(14), compression = u32(30);
    const LONG w = static_cast<LONG>(u32(18)), h = static_cast<LONG>(u32(22));
    const WORD planes = u16(26), bits = u16(28);
    if (infoSize < 40 || planes != 1 || (bits != 24 && bits != 32) || w <= 0 || w > 32768 || h == 0 ||
        h < -32768 || h > 32768 || (compression != BI_RGB && compression != BI_BITFIELDS))
        return false;
    const LONGLONG rows = h < 0 ? -static_cast<LONGLONG>(h) : h;
    const LONGLONG needed = pixelOffset + ((static_cast<LONGLONG>(w) * bits + 31) / 32) * 4 * rows;
    if (size.QuadPart < needed)
        return false;
    *width = static_cast<UINT>(w);
    *height = static_cast<UINT>(rows);
    return true;
}

// GDI+ starts only for a file that is not a plain BMP: a list of BMPs never waits for it.
bool ImageSize(const std::wstring &path, UINT *width, UINT *height, std::unique_ptr<GdiplusSession> *gdiplus)
{
    if (PlainBmpSize(path, width, height))
        return true;
    if (!*gdiplus)
        gdiplus->reset(new GdiplusSession);
    Gdiplus::GpImage *image = nullptr;
    if (Gdiplus::DllExports::GdipLoadImageFromFile(path.c_str(), &image) != Gdiplus::Ok || !image)
        return false;
    const bool ok = Gdiplus::DllExports::GdipGetImageWidth(image, width) == Gdiplus::Ok &&
                    Gdiplus::DllExports::GdipGetImageHeight(image, height) == Gdiplus::Ok;
    Gdiplus::DllExports::GdipDisposeImage(image);
    return ok;
}

// Expands the inputs and checks every file, so the user hears why one is left out
// (the filter itself skips such files silently). The frame size is the first
// usable image's unless wantWidth x wantHeight is given.
int CheckImages(const std::vector<std::wstring> &inputs, UINT wantWidth, UINT wantHeight,
                std::vector<std::wstring> *files, UINT *width, UINT *height, int *skipped)
{
    std::vector<std::wstring> candidates;
    if (!ExpandInputs(inputs, &candidates)) {
        Err(L"no input files");
        return kExitBadInput;
    }
    *width = wantWidth;
    *height = wantHeight;
    std::wstring first = wantWidth ? L"--size" : L"";
    std::unique_ptr<GdiplusSession> gdiplus;
    for (const std::wstring &file : candidates) {
        UINT w = 0, h = 0;
        if (!ImageSize(file, &w, &h, &gdiplus)) {
            Err(L"skipped " + file + L": not an image that can be decoded");
            ++*skipped;
            continue;
        }
        if (first.empty()) {
            *width = w;
            *height = h;
            first = file;
        } else if (w != *width || h != *height) {
            Err(L"skipped " + file + L": its size " + std::to_wstring(w) + L"x" + std::to_wstring(h) +
                L" differs from the frame size " + std::to_wstring(*width) + L"x" + std::to_wstring(*height) +
                L" set by " + first);
            ++*skipped;
            continue;
        }
        files->push_back(file);
    }
    if (files->empty()) {
        Err(L"none of the inputs is an image that can be played");
        return kExitBadInput;
    }
    return kExitOk;
}

struct PlayOptions {
    REFERENCE_TIME frameLength = 400000;
    long long loopCount = 1;
    bool gray = false;
    bool null = false;
    bool timing = false;
    std::wstring output;
    std::vector<std::wstring> inputs;
};

int Play(const PlayOptions &options)
{
    RunTiming timing;
    timing.start = Milliseconds();
    std::vector<std::wstring> files;
    UINT width = 0, height = 0;
    int skipped = 0;
    const int checked = CheckImages(options.inputs, 0, 0, &files, &width, &height, &skipped);
    if (checked != kExitOk)
        return checked;

    ComPtr<IBaseFilter> source;
    ComPtr<IBmpPushSourceParams> params;
    if (FAILED(CreatePushSource(&source, &params)))
        return kExitNotRegistered;

    // The frame size comes from the first image (the filter alone would read it
    // from a BMP header, which a PNG or JPEG does not have).
    HRESULT hr = SetConfig(params.Get(), static_cast<LONG>(width), static_cast<LONG>(height), options.frameLength);
    VARIANT value = {};
    if (SUCCEEDED(hr) && options.gray) {
        value.boolVal = VARIANT_TRUE;
        hr = params->SetValue(&BPS_GrayOutput, &value);
    }
    // N passes are the list repeated N times: an exact count, where switching the
    // loop flag off in time would race with the feeder.
    CStringArray list;
    for (long long pass = 0; SUCCEEDED(hr) && pass < options.loopCount; ++pass) {
        for (const std::wstring &file : files) {
            if (list.Add(file.c_str()) < 0)
                hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr)) {
        value.byref = &list;
        hr = params->SetValue(&BPS_FileList, &value);
    }
    if (FAILED(hr)) {
        Err(L"cannot configure the filter: " + SystemMessage(hr));
        return kExitFailed;
    }

    Graph graph;
    int result = graph.Build(source.Get(), options.null ? std::wstring() : options.output);
    const LONGLONG expected = static_cast<LONGLONG>(files.size()) * options.loopCount;
    LONGLONG delivered = 0;
    if (result == kExitOk) {
        const LONGLONG before = FramesDelivered(params.Get());
        result =
            graph.RunToCompletion(params.Get(), expected, nullptr, nullptr, options.timing ? &timing : nullptr);
        delivered = FramesDelivered(params.Get()) - before;
    }
    graph.TearDown();
    source.Reset();
    params.Reset();
    if (result != kExitOk)
        return result;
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
    VARIANT value = {};
    if (feed->next >= feed->options->count) {
        HBITMAP marker = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1));
        value.byref = &marker;
        feed->params->SetValue(&BPS_PushBitmap, &value);
        feed->ended = true;
        return true;
    }
    HBITMAP frame = DrawFrame(feed->dc, feed->options->width, feed->options->height, feed->next,
                              feed->options->count);
    if (!frame) {
        Err(L"cannot draw a frame: " + SystemMessage(HRESULT_FROM_WIN32(GetLastError())));
        return false;
    }
    value.byref = &frame;
    const HRESULT hr = feed->params->SetValue(&BPS_PushBitmap, &value);
    DeleteObject(frame);  // the filter copied the pixels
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

int Snapshot(const std::wstring &input, const std::wstring &output)
{
    GdiplusSession gdiplus;
    HBITMAP decoded = nullptr;
    if (!DecodeImageFileToHBitmap(input.c_str(), &decoded)) {
        Err(L"cannot read " + input + L": not an image that can be decoded");
        return kExitBadInput;
    }
    GdiObject<HBITMAP> bitmap(decoded);
    ComPtr<IBaseFilter> source;
    ComPtr<IBmpPushSourceParams> params;
    if (FAILED(CreatePushSource(&source, &params)))
        return kExitNotRegistered;
    VARIANT value = {};
    value.byref = &decoded;
    HRESULT hr = params->SetValue(&BPS_GraySnapshot, &value);
    if (FAILED(hr)) {
        Err(L"cannot take a gray snapshot of " + input + L": " + SystemMessage(hr));
        return kExitBadInput;
    }
    BSTR path = SysAllocString(output.c_str());
    value = VARIANT{};
    value.bstrVal = path;
    hr = params->SetValue(&BPS_SaveGraySnapshot, &value);
    SysFreeString(path);
    if (FAILED(hr)) {
        Err(L"cannot write " + output + L": " + SystemMessage(hr));
        return kExitBadOutput;
    }
    Out(L"wrote the 8-bit gray snapshot of " + input + L" to " + output);
    return kExitOk;
}

// The module COM loaded for the filter: the one that holds the object's code.
int Which()
{
    ComPtr<IBaseFilter> source;
    ComPtr<IBmpPushSourceParams> params;
    if (FAILED(CreatePushSource(&source, &params)))
        return kExitNotRegistered;
    const void *code = *reinterpret_cast<void *const *>(source.Get());  // its vtable
    HMODULE module = nullptr;
    WCHAR path[MAX_PATH] = {};
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(code), &module) ||
        !GetModuleFileNameW(module, path, MAX_PATH)) {
        Err(L"cannot tell which module holds the filter: " + SystemMessage(HRESULT_FROM_WIN32(GetLastError())));
        return kExitFailed;
    }
    Out(std::wstring(L"filter module (") + (sizeof(void *) == 8 ? L"64" : L"32") + L"-bit host): " + path);
    return kExitOk;
}

bool ParseOutput(int argc, wchar_t **argv, int *i, std::wstring *output, bool *null)
{
    const std::wstring arg = argv[*i];
    if (arg == L"-o" || arg == L"--output") {
        if (*i + 1 >= argc)
            return false;
        *output = argv[++*i];
        return true;
    }
    if (arg == L"--null") {
        *null = true;
        return true;
    }
    return false;
}

int Main(int argc, wchar_t **argv)
{
    if (argc < 2)
        return Usage();
    const std::wstring command = argv[1];
    if (command == L"-h" || command == L"--help") {
        Usage();
        return kExitOk;
    }
    if (command == L"camera" && argc >= 3 && std::wstring(argv[2]) == L"push")
        return CameraPush(argc - 3, argv + 3);
    if (command == L"camera")
        return CameraMain(argc - 2, argv + 2);
    if (command == L"which") {
        if (argc != 2)
            return Usage();
        return Which();
    }
    if (command == L"snapshot") {
        if (argc != 4)
            return Usage();
        return Snapshot(argv[2], argv[3]);
    }
    if (command == L"play") {
        PlayOptions options;
        bool fpsGiven = false, lengthGiven = false;
        for (int i = 2; i < argc; ++i) {
            const std::wstring arg = argv[i];
            long long number = 0;
            if (ParseOutput(argc, argv, &i, &options.output, &options.null)) {
            } else if (arg == L"--fps" && i + 1 < argc) {
                if (!ParseFps(argv[++i], &options.frameLength)) {
                    Err(L"--fps takes a rate above 0, e.g. 25 or 29.97");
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
            } else if (arg == L"--gray") {
                options.gray = true;
            } else if (arg == L"--timing") {
                options.timing = true;
            } else if (!arg.empty() && arg[0] == L'-' && arg.size() > 1) {
                Err(L"unknown option " + arg);
                return Usage();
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
            return Usage();
        }
        if (options.null == !options.output.empty()) {
            Err(L"give exactly one of -o OUT.avi and --null");
            return kExitUsage;
        }
        return Play(options);
    }
    if (command == L"push") {
        PushOptions options;
        for (int i = 2; i < argc; ++i) {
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
                    Err(L"--size takes WIDTHxHEIGHT, e.g. 640x480");
                    return kExitUsage;
                }
                options.width = w;
                options.height = h;
            } else if (arg == L"--fps" && i + 1 < argc) {
                if (!ParseFps(argv[++i], &options.frameLength)) {
                    Err(L"--fps takes a rate above 0, e.g. 25 or 29.97");
                    return kExitUsage;
                }
            } else if (arg == L"--timing") {
                options.timing = true;
            } else {
                Err(L"unknown argument " + arg);
                return Usage();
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
    Err(L"unknown command " + command);
    return Usage();
}

}  // namespace

// What the camera commands (camera_commands.cpp) share with the rest of the tool.
namespace bmppush {
void Out(const std::wstring &text) { ::Out(text); }
void Err(const std::wstring &text) { ::Err(text); }
std::wstring SystemMessage(HRESULT hr) { return ::SystemMessage(hr); }
bool ParseFps(const wchar_t *text, REFERENCE_TIME *frameLength) { return ::ParseFps(text, frameLength); }
int CheckImages(const std::vector<std::wstring> &inputs, UINT wantWidth, UINT wantHeight,
                std::vector<std::wstring> *files, UINT *width, UINT *height, int *skipped)
{
    return ::CheckImages(inputs, wantWidth, wantHeight, files, width, height, skipped);
}
}  // namespace bmppush

int wmain(int argc, wchar_t **argv)
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        Err(L"cannot initialise COM: " + SystemMessage(hr));
        return kExitFailed;
    }
    const int result = Main(argc, argv);
    CoUninitialize();
    return result;
}
