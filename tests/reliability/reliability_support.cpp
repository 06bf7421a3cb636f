#include "tests/reliability/reliability_support.h"

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstring>
#include <new>

namespace reliability {

// ---- Parameters ----

HRESULT SetRef(IBmpPushSourceParams *params, const GUID &param, void *pointer)
{
    VARIANT value = {};
    value.byref = pointer;
    return params->SetValue(&param, &value);
}

HRESULT SetConfig(IBmpPushSourceParams *params, LONG width, LONG height, REFERENCE_TIME frameLength)
{
    BmpPushConfig config = {width, height, frameLength, 0};
    return SetRef(params, BPS_Config, &config);
}

HRESULT SetFileList(IBmpPushSourceParams *params, const std::vector<std::wstring> &files)
{
    CStringArray list;
    for (const std::wstring &file : files)
        list.Add(file.c_str());
    return SetRef(params, BPS_FileList, &list);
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

HRESULT Push(IBmpPushSourceParams *params, HBITMAP bitmap)
{
    return SetRef(params, BPS_PushBitmap, &bitmap);
}

HRESULT PushEndMarker(IBmpPushSourceParams *params)
{
    return Push(params, reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(-1)));
}

bool QueueNotEmpty(IBmpPushSourceParams *params)
{
    VARIANT value = {};
    value.iVal = -7;  // neither answer, so a call that writes nothing shows
    const HRESULT hr = params->GetValue(&BPS_QueueNotEmpty, &value);
    return SUCCEEDED(hr) && value.iVal == 1;
}

// ---- Bitmaps and files ----

HBITMAP MakeDib(int width, int height, WORD bitCount, const Bgr &body, const Bgr &topRow, void **bitsOut)
{
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } info = {};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = height;
    info.header.biPlanes = 1;
    info.header.biBitCount = bitCount;
    info.header.biCompression = BI_RGB;
    if (bitCount <= 8) {
        info.header.biClrUsed = 1u << bitCount;
        for (UINT i = 0; i < info.header.biClrUsed; ++i)
            info.colors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    }
    void *bits = nullptr;
    HBITMAP bitmap =
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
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
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = bytes.empty() ||
                    (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                     written == bytes.size());
    CloseHandle(file);
    return ok;
}

void RemoveTree(const std::wstring &path)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

ScratchFolder::ScratchFolder(LPCWSTR leaf) : m_path(TempDirectory(leaf)) {}

ScratchFolder::~ScratchFolder()
{
    RemoveTree(m_path);
}

std::wstring ScratchFolder::WriteBmp(const std::wstring &name, int width, int height, const Bgr &colour)
{
    return Write(name, BmpFileBytes(width, height, colour, colour));
}

std::wstring ScratchFolder::Write(const std::wstring &name, const std::vector<BYTE> &bytes)
{
    const std::wstring path = PathOf(name);
    return WriteFileBytes(path, bytes) ? path : std::wstring();
}

// ---- Frames ----

STDMETHODIMP FrameLog::QueryInterface(REFIID riid, void **ppv)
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

STDMETHODIMP FrameLog::SampleCB(double, IMediaSample *sample)
{
    FrameStamp stamp;
    stamp.timeResult = sample->GetTime(&stamp.start, &stamp.stop);
    stamp.length = sample->GetActualDataLength();
    BYTE *data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)) && data && stamp.length > 0) {
        const size_t keep = stamp.length < static_cast<long>(m_keepBytes) ? static_cast<size_t>(stamp.length)
                                                                         : m_keepBytes;
        stamp.head.assign(data, data + keep);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(std::move(stamp));
    return S_OK;
}

size_t FrameLog::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

std::vector<FrameStamp> FrameLog::Frames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<FrameStamp> FrameLog::Take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FrameStamp> frames;
    frames.swap(m_frames);
    return frames;
}

bool FrameLog::WaitForCount(size_t count, DWORD timeoutMs)
{
    return WaitUntil([&] { return Count() >= count; }, timeoutMs);
}

namespace {

// A Sample Grabber for RGB24 video that hands every sample to `callback`.
HRESULT CreateRgb24Grabber(ISampleGrabberCB *callback, IBaseFilter **filter)
{
    ComPtr<IBaseFilter> grabberFilter;
    HRESULT hr = CreateFilter(kClsidSampleGrabber, &grabberFilter);
    ComPtr<ISampleGrabber> grabber;
    if (SUCCEEDED(hr))
        hr = grabberFilter.As(&grabber);
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    if (SUCCEEDED(hr))
        hr = grabber->SetMediaType(&mt);
    if (SUCCEEDED(hr))
        hr = grabber->SetCallback(callback, 0);
    if (SUCCEEDED(hr))
        *filter = grabberFilter.Detach();
    return hr;
}

}  // namespace

HRESULT SourceGraph::Create()
{
    HRESULT hr = module.Create(CLSID_BmpPushSource, source.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return source.As(&params);
}

HRESULT SourceGraph::Connect()
{
    HRESULT hr = graph.Create();
    if (SUCCEEDED(hr))
        hr = CreateRgb24Grabber(&frames, &grabber);
    if (SUCCEEDED(hr))
        hr = CreateFilter(kClsidNullRenderer, &renderer);
    if (SUCCEEDED(hr))
        hr = AddAndConnectChain(graph, source.Get(), grabber.Get(), renderer.Get());
    return hr;
}

void SourceGraph::Release()
{
    graph.Release();
    renderer.Reset();
    grabber.Reset();
    params.Reset();
    source.Reset();
}

// ---- Process measurements ----

namespace {

typedef NTSTATUS(NTAPI *QueryThreadFn)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);

std::vector<void *> ThreadStartAddresses()
{
    std::vector<void *> starts;
    static const auto query = reinterpret_cast<QueryThreadFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    if (!query)
        return starts;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return starts;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    const DWORD pid = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        void *start = nullptr;
        // 9: ThreadQuerySetWin32StartAddress, the address CreateThread was given.
        if (query(thread, static_cast<THREADINFOCLASS>(9), &start, sizeof(start), nullptr) >= 0)
            starts.push_back(start);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return starts;
}

}  // namespace

DWORD ThreadsStartedIn(HMODULE module)
{
    MODULEINFO info = {};
    if (!module || !GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info)))
        return 0;
    const auto begin = reinterpret_cast<UINT_PTR>(info.lpBaseOfDll);
    const UINT_PTR end = begin + info.SizeOfImage;
    DWORD count = 0;
    for (void *start : ThreadStartAddresses()) {
        const auto at = reinterpret_cast<UINT_PTR>(start);
        if (at >= begin && at < end)
            ++count;
    }
    return count;
}

bool WaitForModuleThreads(HMODULE module, DWORD count, DWORD timeoutMs)
{
    return WaitUntil([&] { return ThreadsStartedIn(module) <= count; }, timeoutMs);
}

DWORD GdiObjectCount()
{
    const DWORD reported = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (reported)
        return reported;
    // Wine numbers GDI handles by a 16-bit index (the upper half is a generation
    // count) and GetObjectType recognises an object by its index alone.
    DWORD count = 0;
    for (UINT_PTR index = 1; index < 0x10000; ++index)
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(index)) != 0)
            ++count;
    return count;
}

bool GdiCountWorks()
{
    const DWORD before = GdiObjectCount();
    HBITMAP made[8];
    for (HBITMAP &bitmap : made)
        bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    const DWORD during = GdiObjectCount();
    for (HBITMAP bitmap : made)
        DeleteObject(bitmap);
    const DWORD after = GdiObjectCount();
    return during == before + 8 && after == before;
}

uint64_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                             sizeof(counters)) &&
        counters.PrivateUsage)
        return counters.PrivateUsage;
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const BYTE *address = nullptr; VirtualQuery(address, &region, sizeof(region)) == sizeof(region);) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        const BYTE *next = static_cast<const BYTE *>(region.BaseAddress) + region.RegionSize;
        if (next <= address)
            break;
        address = next;
    }
    return total;
}

ProcessSample SampleProcess()
{
    ProcessSample sample;
    const ResourceCounts counts = CurrentResourceCounts();
    sample.threads = counts.threads;
    sample.handles = counts.handles;
    sample.gdiObjects = GdiObjectCount();
    sample.privateBytes = PrivateBytes();
    return sample;
}

DWORD HandlesKeptPerGraph()
{
    auto makeAndRelease = [] {
        TestGraph graph;
        graph.Create();
        graph.Release();
    };
    makeAndRelease();  // the first one also loads what stays loaded
    const DWORD before = CurrentResourceCounts().handles;
    for (int i = 0; i < 4; ++i)
        makeAndRelease();
    const DWORD after = CurrentResourceCounts().handles;
    return after > before ? (after - before + 3) / 4 : 0;
}

bool WaitUntil(const std::function<bool()> &condition, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(5);
    }
    return true;
}

}  // namespace reliability
