#pragma once
// Shared fixtures for tests that run real filter graphs under Wine.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>
#include <wrl/client.h>

#include <mutex>
#include <string>
#include <vector>

#include "hostkit/graph_parts.h"
#include "hostkit/process_probes.h"
#include "hostkit/sample_grabber_callback.h"

using Microsoft::WRL::ComPtr;

// COM for the test's thread, released at scope end.
class ComScope {
public:
    explicit ComScope(DWORD model = COINIT_MULTITHREADED) : m_hr(CoInitializeEx(nullptr, model)) {}
    ~ComScope()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;

private:
    HRESULT m_hr;
};

// What a Sample Grabber saw, one entry per sample, gathered on the streaming thread.
struct GrabbedSample {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT timeResult = E_FAIL;
    std::vector<BYTE> bytes;
};

class GrabberLog : public SampleGrabberCallback {
public:
    STDMETHODIMP SampleCB(double time, IMediaSample *sample) override;

    std::vector<GrabbedSample> Samples();
    size_t Count();
    // Waits until at least `count` samples arrived; false on timeout.
    bool WaitForCount(size_t count, DWORD timeoutMs);
    void Clear();

    bool keepBytes = true;

private:
    std::mutex m_mutex;
    std::vector<GrabbedSample> m_samples;
};

// A graph with the filter graph manager's control and event interfaces.
struct TestGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaFilter> mediaFilter;

    HRESULT Create(bool withClock = false);
    HRESULT Add(IBaseFilter *filter, LPCWSTR name);
    // Waits for an event of the given code; false on timeout. Other events are consumed.
    bool WaitForEvent(long code, DWORD timeoutMs, LONG_PTR *param1 = nullptr);
    // Stops and takes the graph apart, so nothing of it outlives the test.
    void Release();
};

HRESULT CreateFilter(const CLSID &clsid, IBaseFilter **filter);
// Adds the three filters and connects source -> grabber -> renderer; the grabber's
// output offers a type only once its input is connected, hence this order.
HRESULT AddAndConnectChain(TestGraph &graph, IBaseFilter *source, IBaseFilter *grabber, IBaseFilter *renderer);

// The module next to the test program, loaded and asked for a class object.
std::wstring ModulePathBesideExe(LPCWSTR fileName);
// A new folder under %TEMP% named after leaf, the process and a count: every call
// makes a different one.
std::wstring TempDirectory(LPCWSTR leaf);

// Process resource counts for leak checks.
struct ResourceCounts {
    DWORD handles = 0;
    DWORD gdiObjects = 0;
    DWORD userObjects = 0;
    DWORD threads = 0;
};
ResourceCounts CurrentResourceCounts();
