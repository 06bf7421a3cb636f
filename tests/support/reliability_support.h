#pragma once
// Fixtures for the reliability tests: the shipped module's filter driven through COM
// in Wine's graph, frame recording that keeps only what identifies a frame, bitmap and
// file makers, and the process measurements the leak checks compare. The misbehaving
// downstream filter is in fault_sink.h.
#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "QvxBmpPushSrc.h"
#include "hostkit/process_probes.h"
#include "hostkit/sample_grabber_callback.h"
#include "hostkit/source_params.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/module_under_test.h"
#include "tests/support/push_source_graph.h"

namespace reliability {

// ---- Files ----

// A folder of files that goes away at scope end (files inside it included).
class ScratchFolder {
public:
    explicit ScratchFolder(LPCWSTR leaf);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::wstring &Path() const { return m_path; }
    std::wstring PathOf(const std::wstring &name) const { return m_path + L"\\" + name; }
    std::wstring WriteBmp(const std::wstring &name, int width, int height, const Bgr &colour);
    std::wstring Write(const std::wstring &name, const std::vector<BYTE> &bytes);

private:
    std::wstring m_path;
};

// Removes a folder and everything below it (paths may need the \\?\ form).
void RemoveTree(const std::wstring &path);

// ---- Frames ----

// What identifies one delivered frame: its times and its first bytes.
struct FrameStamp {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT timeResult = E_FAIL;
    long length = 0;
    std::vector<BYTE> head;  // the first keepBytes bytes of the sample
};

// Sample Grabber callback that files frames by run; safe on the streaming thread.
class FrameLog : public SampleGrabberCallback {
public:
    explicit FrameLog(size_t keepBytes = 3) : m_keepBytes(keepBytes) {}
    STDMETHODIMP SampleCB(double time, IMediaSample *sample) override;

    size_t Count();
    std::vector<FrameStamp> Frames();
    // The frames so far, leaving the log empty (call while the graph is stopped).
    std::vector<FrameStamp> Take();
    bool WaitForCount(size_t count, DWORD timeoutMs);

private:
    size_t m_keepBytes;
    std::mutex m_mutex;
    std::vector<FrameStamp> m_frames;
};

// The module's filter in a graph: source -> Sample Grabber (RGB24) -> Null Renderer,
// without a clock. Create() makes the filter; configure it, then Connect().
struct SourceGraph {
    explicit SourceGraph(const ModuleUnderTest &module, size_t keepBytes = 3) : module(module), frames(keepBytes) {}
    ~SourceGraph() { Release(); }
    SourceGraph(const SourceGraph &) = delete;
    SourceGraph &operator=(const SourceGraph &) = delete;

    HRESULT Create();
    HRESULT Connect();
    void Release();

    const ModuleUnderTest &module;
    ComPtr<IBaseFilter> source;
    ComPtr<IBmpPushSourceParams> params;
    ComPtr<IBaseFilter> grabber;
    ComPtr<IBaseFilter> renderer;
    TestGraph graph;
    FrameLog frames;
};

// ---- Process measurements ----

// Waits until at most `count` threads started in `module` remain.
bool WaitForModuleThreads(HMODULE module, DWORD count, DWORD timeoutMs);
// A stopped filter keeps its streaming and feeder threads, and the module its memory
// releaser, idle for the next run; the decoders end with their run. Released, it
// keeps none.
const DWORD kThreadsOfAStoppedFilter = 3;

struct ProcessSample {
    DWORD threads = 0;
    DWORD handles = 0;
    DWORD gdiObjects = 0;  // 0 when not measurable
    uint64_t privateBytes = 0;
};
ProcessSample SampleProcess();

// Handles that Wine's filter graph manager keeps for every graph made and released
// (measured on bare graphs; 0 where it keeps none), so leak checks can allow for it.
DWORD HandlesKeptPerGraph();

}  // namespace reliability
