#include "tests/support/graph_helpers.h"


STDMETHODIMP GrabberLog::SampleCB(double, IMediaSample *sample)
{
    GrabbedSample entry;
    entry.timeResult = sample->GetTime(&entry.start, &entry.stop);
    if (keepBytes) {
        BYTE *data = nullptr;
        if (SUCCEEDED(sample->GetPointer(&data)) && data) {
            const long length = sample->GetActualDataLength();
            entry.bytes.assign(data, data + (length > 0 ? length : 0));
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.push_back(std::move(entry));
    return S_OK;
}

std::vector<GrabbedSample> GrabberLog::Samples()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

size_t GrabberLog::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples.size();
}

bool GrabberLog::WaitForCount(size_t count, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (Count() < count) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(5);
    }
    return true;
}

void GrabberLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.clear();
}

HRESULT TestGraph::Create(bool withClock)
{
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
    if (FAILED(hr))
        return hr;
    graph.As(&control);
    graph.As(&events);
    graph.As(&mediaFilter);
    if (!control || !events || !mediaFilter)
        return E_NOINTERFACE;
    if (!withClock)
        return mediaFilter->SetSyncSource(nullptr);
    return S_OK;
}

HRESULT TestGraph::Add(IBaseFilter *filter, LPCWSTR name)
{
    return graph->AddFilter(filter, name);
}

bool TestGraph::WaitForEvent(long code, DWORD timeoutMs, LONG_PTR *param1)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        long eventCode = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (SUCCEEDED(events->GetEvent(&eventCode, &p1, &p2, 20))) {
            events->FreeEventParams(eventCode, p1, p2);
            if (eventCode == code) {
                if (param1)
                    *param1 = p1;
                return true;
            }
        }
        if (GetTickCount64() > deadline)
            return false;
    }
}

void TestGraph::Release()
{
    if (control)
        control->Stop();
    RemoveAllFilters(graph.Get());
    mediaFilter.Reset();
    events.Reset();
    control.Reset();
    graph.Reset();
}

HRESULT CreateFilter(const CLSID &clsid, IBaseFilter **filter)
{
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void **>(filter));
}

HRESULT AddAndConnectChain(TestGraph &graph, IBaseFilter *source, IBaseFilter *grabber, IBaseFilter *renderer)
{
    HRESULT hr = graph.Add(source, L"source");
    if (SUCCEEDED(hr))
        hr = graph.Add(grabber, L"grabber");
    if (SUCCEEDED(hr))
        hr = graph.Add(renderer, L"renderer");
    if (SUCCEEDED(hr))
        hr = graph.graph->ConnectDirect(FirstPin(source, PINDIR_OUTPUT).Get(), FirstPin(grabber, PINDIR_INPUT).Get(),
                                        nullptr);
    if (SUCCEEDED(hr))
        hr = graph.graph->ConnectDirect(FirstPin(grabber, PINDIR_OUTPUT).Get(),
                                        FirstPin(renderer, PINDIR_INPUT).Get(), nullptr);
    return hr;
}

std::wstring ModulePathBesideExe(LPCWSTR fileName)
{
    WCHAR exe[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe, length);
    const size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + fileName;
}

std::wstring TempDirectory(LPCWSTR leaf)
{
    WCHAR base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // A folder of its own per call: a decoder of an earlier test's filter may still be
    // finishing one of its files (a stop never waits for a decode), and a file of the
    // same name could not be written meanwhile.
    static volatile LONG calls = 0;
    std::wstring path = std::wstring(base) + leaf + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(InterlockedIncrement(&calls));
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

ResourceCounts CurrentResourceCounts()
{
    ResourceCounts counts;
    counts.handles = OpenHandleCount();
    counts.gdiObjects = GdiObjectCount();
    counts.userObjects = UserObjectCount();
    counts.threads = ThreadCount();
    return counts;
}
