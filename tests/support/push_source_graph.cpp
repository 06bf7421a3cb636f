#include "tests/support/push_source_graph.h"

#include <gdiplus.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/imaging/gdiplus_session.h"

namespace gdip = Gdiplus::DllExports;

bool operator==(const Bgr &a, const Bgr &b)
{
    return a.blue == b.blue && a.green == b.green && a.red == b.red;
}

bool NearlyEqual(const Bgr &a, const Bgr &b, int tolerance)
{
    return std::abs(a.blue - b.blue) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.red - b.red) <= tolerance;
}

std::string Describe(const Bgr &colour)
{
    char text[40];
    std::snprintf(text, sizeof(text), "(b %d, g %d, r %d)", colour.blue, colour.green, colour.red);
    return text;
}

Bgr FrameView::Pixel(int x, int row) const
{
    const size_t offset = static_cast<size_t>(height - 1 - row) * Stride() + static_cast<size_t>(x) * 3;
    if (offset + 3 > bytes.size())
        return Bgr{0, 0, 0};
    return Bgr{bytes[offset], bytes[offset + 1], bytes[offset + 2]};
}

bool FrameView::AllPixels(const Bgr &colour, int tolerance) const
{
    if (bytes.size() < static_cast<size_t>(Stride()) * height)
        return false;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            if (!NearlyEqual(Pixel(x, row), colour, tolerance))
                return false;
    return true;
}

FrameRecorder::~FrameRecorder()
{
    OpenAll();
}

STDMETHODIMP FrameRecorder::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppv = static_cast<ISampleGrabberCB *>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP FrameRecorder::SampleCB(double, IMediaSample *sample)
{
    GrabbedSample entry;
    entry.timeResult = sample->GetTime(&entry.start, &entry.stop);
    BYTE *data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)) && data) {
        const long length = sample->GetActualDataLength();
        size_t kept = length > 0 ? static_cast<size_t>(length) : 0;
        if (kept > keepAtMost)
            kept = keepAtMost;
        entry.bytes.assign(data, data + kept);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t index = m_current.size();
    m_current.push_back(std::move(entry));
    m_lastTick = GetTickCount64();
    if (m_holds.count(index)) {
        m_held = index;
        m_changed.notify_all();
        // Bounded, so a failing test cannot leave the streaming thread stuck here.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_holds.count(index) == 0; });
        m_held = SIZE_MAX;
    }
    m_changed.notify_all();
    return S_OK;
}

std::vector<GrabbedSample> FrameRecorder::Frames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

size_t FrameRecorder::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current.size();
}

bool FrameRecorder::WaitForCount(size_t count, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_current.size() >= count; });
}

bool FrameRecorder::WaitForQuiet(DWORD quietMs, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastTick = GetTickCount64();
    }
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (now - m_lastTick >= quietMs)
                return true;
        }
        if (now > deadline)
            return false;
        Sleep(5);
    }
}

void FrameRecorder::NewRun()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done.push_back(std::move(m_current));
    m_current.clear();
}

std::vector<std::vector<GrabbedSample>> FrameRecorder::Runs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto runs = m_done;
    runs.push_back(m_current);
    return runs;
}

void FrameRecorder::HoldAt(size_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holds.insert(index);
}

bool FrameRecorder::WaitUntilHeld(size_t index, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_held == index; });
}

void FrameRecorder::Open(size_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holds.erase(index);
    m_changed.notify_all();
}

void FrameRecorder::OpenAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holds.clear();
    m_changed.notify_all();
}

HRESULT SetFileList(IBmpPushSourceParams *params, const std::vector<std::wstring> &files)
{
    CStringArray list;
    for (const std::wstring &file : files)
        if (list.Add(file.c_str()) < 0)
            return E_OUTOFMEMORY;
    VARIANT value = {};
    value.byref = &list;
    return params->SetValue(&BPS_FileList, &value);
}

HRESULT SetLoop(IBmpPushSourceParams *params, bool loop)
{
    VARIANT value = {};
    value.boolVal = loop ? VARIANT_TRUE : VARIANT_FALSE;
    return params->SetValue(&BPS_Loop, &value);
}

HRESULT EndStream(IBmpPushSourceParams *params)
{
    VARIANT value = {};
    return params->SetValue(&BPS_EndStream, &value);
}

HRESULT SetConfig(IBmpPushSourceParams *params, LONG width, LONG height, REFERENCE_TIME frameLength)
{
    BmpPushConfig config = {width, height, frameLength, 0};
    VARIANT value = {};
    value.byref = &config;
    return params->SetValue(&BPS_Config, &value);
}

BmpPushConfig GetConfig(IBmpPushSourceParams *params)
{
    BmpPushConfig config = {-1, -1, -1, -1};
    VARIANT value = {};
    value.byref = &config;
    params->GetValue(&BPS_Config, &value);
    return config;
}

HRESULT PushBitmap(IBmpPushSourceParams *params, HBITMAP bitmap)
{
    VARIANT value = {};
    value.byref = &bitmap;
    return params->SetValue(&BPS_PushBitmap, &value);
}

bool QueueNotEmpty(IBmpPushSourceParams *params)
{
    VARIANT value = {};
    params->GetValue(&BPS_QueueNotEmpty, &value);
    return value.iVal != 0;
}

HBITMAP MakeSolidBitmap(int width, int height, const Bgr &colour)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap)
        return nullptr;
    BYTE *p = static_cast<BYTE *>(bits);
    const int stride = (width * 3 + 3) & ~3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            p[y * stride + x * 3] = colour.blue;
            p[y * stride + x * 3 + 1] = colour.green;
            p[y * stride + x * 3 + 2] = colour.red;
        }
    return bitmap;
}

ImageFolder::ImageFolder(LPCWSTR leaf) : m_folder(TempDirectory(leaf)) {}

ImageFolder::~ImageFolder()
{
    for (const std::wstring &file : m_files)
        DeleteFileW(file.c_str());
    RemoveDirectoryW(m_folder.c_str());
}

std::wstring ImageFolder::PathOf(LPCWSTR name)
{
    m_files.push_back(m_folder + L"\\" + name);
    return m_files.back();
}

namespace {

void Put16(std::vector<BYTE> &out, size_t at, UINT16 v)
{
    out[at] = static_cast<BYTE>(v);
    out[at + 1] = static_cast<BYTE>(v >> 8);
}

void Put32(std::vector<BYTE> &out, size_t at, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<BYTE>(v >> (8 * i));
}

bool FindEncoder(LPCWSTR mimeType, CLSID *clsid)
{
    UINT count = 0, bytes = 0;
    if (gdip::GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0)
        return false;
    std::vector<BYTE> buffer(bytes);
    auto *codecs = reinterpret_cast<Gdiplus::ImageCodecInfo *>(buffer.data());
    if (gdip::GdipGetImageEncoders(count, bytes, codecs) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i)
        if (wcscmp(codecs[i].MimeType, mimeType) == 0) {
            *clsid = codecs[i].Clsid;
            return true;
        }
    return false;
}

Gdiplus::ARGB ToArgb(const Bgr &c)
{
    return 0xFF000000u | (static_cast<Gdiplus::ARGB>(c.red) << 16) | (static_cast<Gdiplus::ARGB>(c.green) << 8) |
           c.blue;
}

}  // namespace

std::wstring ImageFolder::WriteBmp(LPCWSTR name, int width, int height, const Bgr &body, const Bgr &topRow)
{
    const std::wstring path = PathOf(name);
    const int stride = (width * 3 + 3) & ~3;
    const size_t pixelBytes = static_cast<size_t>(stride) * height;
    std::vector<BYTE> file(54 + pixelBytes, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, static_cast<UINT32>(file.size()));
    Put32(file, 10, 54);
    Put32(file, 14, 40);
    Put32(file, 18, static_cast<UINT32>(width));
    Put32(file, 22, static_cast<UINT32>(height));
    Put16(file, 26, 1);
    Put16(file, 28, 24);
    Put32(file, 34, static_cast<UINT32>(pixelBytes));
    for (int y = 0; y < height; ++y) {
        // Bottom-up: the last stored row is the top of the picture.
        const Bgr &c = y == height - 1 ? topRow : body;
        for (int x = 0; x < width; ++x) {
            BYTE *p = &file[54 + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
        }
    }
    std::ofstream out(path.c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    return out ? path : std::wstring();
}

std::wstring ImageFolder::WriteWithGdiplus(LPCWSTR name, LPCWSTR mimeType, int width, int height, const Bgr &body,
                                           const Bgr &topRow)
{
    const std::wstring path = PathOf(name);
    GdiplusSession session;
    CLSID encoder;
    if (!session.Started() || !FindEncoder(mimeType, &encoder))
        return std::wstring();
    Gdiplus::GpBitmap *bitmap = nullptr;
    if (gdip::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat24bppRGB, nullptr, &bitmap) != Gdiplus::Ok)
        return std::wstring();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            gdip::GdipBitmapSetPixel(bitmap, x, y, ToArgb(y == 0 ? topRow : body));
    const bool saved = gdip::GdipSaveImageToFile(bitmap, path.c_str(), &encoder, nullptr) == Gdiplus::Ok;
    gdip::GdipDisposeImage(bitmap);
    return saved ? path : std::wstring();
}

PushSourceGraph::PushSourceGraph(const ModuleUnderTest &module) : m_module(module) {}

PushSourceGraph::~PushSourceGraph()
{
    frames.OpenAll();
    Release();
}

HRESULT PushSourceGraph::Create()
{
    HRESULT hr = m_module.Create(CLSID_BmpPushSource, source.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return source.As(&params);
}

HRESULT PushSourceGraph::Connect()
{
    HRESULT hr = graph.Create();
    if (FAILED(hr))
        return hr;
    ComPtr<IBaseFilter> grabber, renderer;
    hr = CreateGrabber(MEDIASUBTYPE_RGB24, nullptr, &grabber);
    if (FAILED(hr))
        return hr;
    ComPtr<ISampleGrabber> grabberControl;
    hr = grabber.As(&grabberControl);
    if (SUCCEEDED(hr))
        hr = grabberControl->SetCallback(&frames, 0);
    if (SUCCEEDED(hr))
        hr = CreateFilter(kClsidNullRenderer, &renderer);
    if (SUCCEEDED(hr))
        hr = AddAndConnectChain(graph, source.Get(), grabber.Get(), renderer.Get());
    return hr;
}

int PushSourceGraph::SourceState()
{
    FILTER_STATE state;
    if (!source || FAILED(source->GetState(1000, &state)))
        return -1;
    return static_cast<int>(state);
}

void PushSourceGraph::Release()
{
    frames.OpenAll();
    graph.Release();
    params.Reset();
    source.Reset();
}

bool WaitUntil(const std::function<bool()> &condition, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(10);
    }
    return true;
}

bool WaitForThreadCount(DWORD threads, DWORD timeoutMs)
{
    return WaitUntil([&] { return ThreadsOutsideTheGraph() <= threads; }, timeoutMs);
}

DWORD ThreadsOutsideTheGraph()
{
    const DWORD all = CurrentResourceCounts().threads;
    // The graph's own workers, and the process thread pool's, which Wine's graph
    // uses to finish an asynchronous Run (its workers start in ntdll).
    const DWORD graphs =
        ThreadsStartedIn(GetModuleHandleW(L"quartz.dll")) + ThreadsStartedIn(GetModuleHandleW(L"ntdll.dll"));
    return all > graphs ? all - graphs : 0;
}

namespace {

// The start address of every thread of this process.
std::vector<void *> ThreadStartAddresses()
{
    typedef NTSTATUS(NTAPI * QueryThreadFn)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryThreadFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll"), "NtQueryInformationThread")));
    const THREADINFOCLASS kStartAddress = static_cast<THREADINFOCLASS>(9);  // ThreadQuerySetWin32StartAddress
    std::vector<void *> starts;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE || !query)
        return starts;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        void *start = nullptr;
        if (HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID)) {
            query(thread, kStartAddress, &start, sizeof(start), nullptr);
            CloseHandle(thread);
        }
        starts.push_back(start);
    }
    CloseHandle(snapshot);
    return starts;
}

HMODULE ModuleOf(void *address)
{
    HMODULE module = nullptr;
    if (!address || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

}  // namespace

DWORD ThreadsStartedIn(HMODULE module)
{
    DWORD count = 0;
    for (void *start : ThreadStartAddresses())
        if (module && ModuleOf(start) == module)
            ++count;
    return count;
}

std::string ThreadOrigins()
{
    std::string text;
    for (void *start : ThreadStartAddresses()) {
        char name[MAX_PATH] = "?";
        if (HMODULE module = ModuleOf(start)) {
            const DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
            const char *leaf = name;
            for (DWORD i = 0; i < length; ++i)
                if (name[i] == '\\' || name[i] == '/')
                    leaf = name + i + 1;
            text += leaf;
            char at[20];
            std::snprintf(at, sizeof(at), "@%p", start);
            text += at;
        } else {
            text += name;
        }
        text += " ";
    }
    return text;
}

HandleCounts CurrentHandleCounts()
{
    HandleCounts counts;
    counts.gdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    GetProcessHandleCount(GetCurrentProcess(), &counts.kernelHandles);
    if (counts.gdiObjects == 0)
        counts.gdiObjects = ProbeGdiObjects();
    if (counts.kernelHandles == 0)
        counts.kernelHandles = ProbeOpenHandles();
    return counts;
}
