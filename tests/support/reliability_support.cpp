#include "tests/support/reliability_support.h"

#include <cstring>
#include <new>

namespace reliability {

// ---- Bitmaps and files ----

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
        hr = CreateSampleGrabber(MEDIASUBTYPE_RGB24, &frames, &grabber);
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

bool WaitForModuleThreads(HMODULE module, DWORD count, DWORD timeoutMs)
{
    return WaitUntil([&] { return ThreadsStartedIn(module) <= count; }, timeoutMs);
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

}  // namespace reliability
