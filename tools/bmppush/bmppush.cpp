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
//   timing: frames=N total_ms=T run_ms=R first_ms=F span_ms=S fps=P stop_ms=Q check_ms=C filter_ms=L
//           graph_ms=G manager_ms=M before_run_ms=B check_done_ms=D
// total: the whole command after start-up; run: Run() to the end of the stream;
// first: Run() to the first filled frame; span: first to last filled frame;
// fps: (N - 1) / span; stop: Stop(), which is when the AVI Mux writes its index;
// check: the inputs' check before Run() (play: up to the first usable image);
// filter: creating and configuring the filter; graph: building the graph; manager: of
// it, creating the graph manager (under Wine, loading quartz.dll);
// before_run: start to Run() (the check, the filter, the graph); check_done: start to
// the end of play's check of the other inputs, made while the graph runs (-1: none).
#include <windows.h>

#include <string>

#include "tools/bmppush/camera_commands.h"
#include "tools/bmppush/camera_push.h"
#include "tools/bmppush/commands.h"
#include "tools/bmppush/console.h"
#include "tools/bmppush/source_graph.h"

using Microsoft::WRL::ComPtr;
using namespace bmppush;

namespace {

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
    if (command == L"snapshot")
        return SnapshotCommand(argc - 2, argv + 2);
    if (command == L"play")
        return PlayCommand(argc - 2, argv + 2);
    if (command == L"push")
        return PushCommand(argc - 2, argv + 2);
    Err(L"unknown command " + command);
    return Usage();
}

}  // namespace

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
