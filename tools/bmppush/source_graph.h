#pragma once
// The registered push source, created through COM as any host does, and the graph
// that play and push run it in.
#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "QvxBmpPushSrc.h"
#include "hostkit/graph_parts.h"
#include "tools/bmppush/console.h"

namespace bmppush {

// The filter and its parameter interface; says why on stderr when it fails.
HRESULT CreatePushSource(Microsoft::WRL::ComPtr<IBaseFilter> *filter,
                         Microsoft::WRL::ComPtr<IBmpPushSourceParams> *params);

// kExitOk, or kExitBadOutput after saying why OUTPUT (an AVI to write; empty: none)
// cannot become a file: a folder of that name, a folder that does not exist.
int CheckOutput(const std::wstring &output);

// What a run keeps an eye on besides the frames, asked between event checks on the
// thread that runs the graph.
struct RunWatch {
    virtual ~RunWatch() = default;
    // The frame count expected now, and the lines to print since the last call; with
    // `last`, called once the stream has ended, it may wait for its final figure.
    virtual LONGLONG Poll(bool last, std::vector<std::wstring> *lines) = 0;
};

// A graph of source -> AVI Mux -> file, or source -> Null Renderer, with no
// reference clock so frames flow as fast as they are made.
struct Graph {
    Microsoft::WRL::ComPtr<IGraphBuilder> builder;
    Microsoft::WRL::ComPtr<IMediaControl> control;
    Microsoft::WRL::ComPtr<IMediaEventEx> events;
    // How long creating the graph manager took: under Wine nearly all of it is
    // loading quartz.dll, which is not ours to cut.
    double managerMs = -1;

    // An empty output means a Null Renderer. Returns an exit code.
    int Build(IBaseFilter *source, const std::wstring &output);
    // Runs until the stream ends; the progress line shows frames delivered. With a
    // timing record the frame count is watched every millisecond instead of every 100.
    // feed, when given, is called between event checks; false from it ends the run.
    // watch, when given, updates the expected count and adds lines to print.
    int RunToCompletion(IBmpPushSourceParams *params, LONGLONG expected, bool (*feed)(void *), void *feedContext,
                        RunTiming *timing, RunWatch *watch = nullptr);
    void TearDown();
};

}  // namespace bmppush
