// bmppush: a command-line host for the registered push source filter. It uses the
// filter through COM only, as any DirectShow application would.
//
// Its commands, their options and exit codes are in one table, help.cpp, which
// `bmppush help` prints (and the README quotes).
//
// which prints the module file that COM loads for the filter in a process of
// this program's width (a 32-bit and a 64-bit host each have their own).
#include <windows.h>

#include <string>

#include "tools/bmppush/camera_commands.h"
#include "tools/bmppush/camera_push.h"
#include "tools/bmppush/commands.h"
#include "tools/bmppush/console.h"
#include "tools/bmppush/help.h"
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

// The help topic of a command line: "camera add" for bmppush camera add ..., "" when
// the command is unknown.
std::wstring Topic(int argc, wchar_t **argv)
{
    const std::wstring command = argv[1];
    if (command != L"camera")
        return command;
    if (argc >= 3) {
        const std::wstring sub = argv[2];
        if (sub == L"add" || sub == L"list" || sub == L"remove" || sub == L"push")
            return L"camera " + sub;
    }
    return command;
}

int Main(int argc, wchar_t **argv)
{
    if (argc < 2)
        return UsageError(std::wstring());
    const std::wstring command = argv[1];
    if (command == L"-h" || command == L"--help")
        return Help(std::wstring());
    if (command == L"help") {
        std::wstring topic;
        for (int i = 2; i < argc; ++i)
            topic += (topic.empty() ? L"" : L" ") + std::wstring(argv[i]);
        return Help(topic);
    }
    const std::wstring topic = Topic(argc, argv);
    if (AsksForHelp(argc - 2, argv + 2))
        return Help(topic);
    if (command == L"camera" && topic == L"camera push")
        return CameraPush(argc - 3, argv + 3);
    if (command == L"camera")
        return CameraMain(argc - 2, argv + 2);
    if (command == L"which") {
        if (argc != 2)
            return UsageError(command);
        return Which();
    }
    if (command == L"snapshot")
        return SnapshotCommand(argc - 2, argv + 2);
    if (command == L"play")
        return PlayCommand(argc - 2, argv + 2);
    if (command == L"push")
        return PushCommand(argc - 2, argv + 2);
    Err(L"unknown command " + command);
    return UsageError(std::wstring());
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
