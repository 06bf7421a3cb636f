#include "tests/support/push_source_graph.h"

#include <gdiplus.h>

#include <cstdio>
#include <cstdlib>

#include "hostkit/dib.h"
#include "platform/imaging/gdiplus_session.h"
#include "platform/unique_handle.h"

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

HBITMAP MakeDib(int width, int height, WORD bitCount, const Bgr &body, const Bgr &topRow, void **bitsOut)
{
    void *bits = nullptr;
    HBITMAP bitmap = CreateDib(nullptr, width, height, bitCount, &bits);
    if (bitsOut)
        *bitsOut = bits;
    if (!bitmap || (bitCount != 24 && bitCount != 32))
        return bitmap;
    const int rows = height < 0 ? -height : height;
    const int pixelBytes = bitCount / 8;
    const int stride = (width * pixelBytes + 3) & ~3;
    BYTE *memory = static_cast<BYTE *>(bits);
    for (int y = 0; y < rows; ++y) {  // y counts from the image's top row
        BYTE *row = memory + static_cast<size_t>(height < 0 ? y : rows - 1 - y) * stride;
        const Bgr &colour = y == 0 ? topRow : body;
        for (int x = 0; x < width; ++x) {
            row[x * pixelBytes] = colour.blue;
            row[x * pixelBytes + 1] = colour.green;
            row[x * pixelBytes + 2] = colour.red;
            if (pixelBytes == 4)
                row[x * pixelBytes + 3] = 0xA5;
        }
    }
    return bitmap;
}

namespace {

void Put16(std::vector<BYTE> &b, size_t at, uint16_t v)
{
    b[at] = static_cast<BYTE>(v);
    b[at + 1] = static_cast<BYTE>(v >> 8);
}

void Put32(std::vector<BYTE> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

std::vector<BYTE> BmpFileBytes(int width, int height, const Bgr &body, const Bgr &topRow)
{
    const int stride = (width * 3 + 3) & ~3;
    const size_t pixels = static_cast<size_t>(stride) * height;
    std::vector<BYTE> bytes(54 + pixels, 0);
    Put16(bytes, 0, 0x4D42);
    Put32(bytes, 2, static_cast<uint32_t>(bytes.size()));
    Put32(bytes, 10, 54);
    Put32(bytes, 14, 40);
    Put32(bytes, 18, static_cast<uint32_t>(width));
    Put32(bytes, 22, static_cast<uint32_t>(height));
    Put16(bytes, 26, 1);
    Put16(bytes, 28, 24);
    Put32(bytes, 34, static_cast<uint32_t>(pixels));
    for (int row = 0; row < height; ++row) {  // stored bottom row first
        const Bgr &colour = row == height - 1 ? topRow : body;
        BYTE *p = bytes.data() + 54 + static_cast<size_t>(row) * stride;
        for (int x = 0; x < width; ++x) {
            p[3 * x] = colour.blue;
            p[3 * x + 1] = colour.green;
            p[3 * x + 2] = colour.red;
        }
    }
    return bytes;
}

bool WriteFileBytes(const std::wstring &path, const std::vector<BYTE> &bytes)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return bytes.empty() || (WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                             written == bytes.size());
}

bool FindImageEncoder(LPCWSTR mimeType, CLSID *clsid)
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

Gdiplus::ARGB ToArgb(const Bgr &c)
{
    return 0xFF000000u | (static_cast<Gdiplus::ARGB>(c.red) << 16) | (static_cast<Gdiplus::ARGB>(c.green) << 8) |
           c.blue;
}

}  // namespace

std::wstring ImageFolder::WriteBmp(LPCWSTR name, int width, int height, const Bgr &body, const Bgr &topRow)
{
    const std::wstring path = PathOf(name);
    return WriteFileBytes(path, BmpFileBytes(width, height, body, topRow)) ? path : std::wstring();
}

std::wstring ImageFolder::WriteWithGdiplus(LPCWSTR name, LPCWSTR mimeType, int width, int height, const Bgr &body,
                                           const Bgr &topRow)
{
    const std::wstring path = PathOf(name);
    GdiplusSession session;
    CLSID encoder;
    if (!session.Started() || !FindImageEncoder(mimeType, &encoder))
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
    hr = CreateSampleGrabber(MEDIASUBTYPE_RGB24, nullptr, &grabber);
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
    const DWORD all = ThreadCount();
    // The graph's own workers, and the process thread pool's, which Wine's graph
    // uses to finish an asynchronous Run (its workers start in ntdll).
    const DWORD graphs =
        ThreadsStartedIn(GetModuleHandleW(L"quartz.dll")) + ThreadsStartedIn(GetModuleHandleW(L"ntdll.dll"));
    return all > graphs ? all - graphs : 0;
}

HandleCounts CurrentHandleCounts()
{
    HandleCounts counts;
    counts.gdiObjects = GdiObjectCount();
    counts.kernelHandles = OpenHandleCount();
    return counts;
}
