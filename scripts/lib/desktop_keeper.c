/*
 * Keeps the Wine desktop of a prefix up while a test run uses it.
 *
 * The first program in a prefix starts the system processes (services.exe,
 * explorer.exe and friends) and they inherit its standard output and error.
 * CTest waits for a test's pipes to close, so the test that happened to start
 * them would seem to run until they end. Started first, with its output going
 * nowhere, this program owns them instead: it holds a hidden window on the
 * desktop until it is killed, or until its time limit (argument 2, seconds).
 * It creates the file named by argument 1 once the desktop is up.
 */
#include <windows.h>
#include <stdlib.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show)
{
    (void)previous;
    (void)command_line;
    (void)show;
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2)
        return 2;
    const UINT seconds = argc > 2 ? (UINT)wcstoul(argv[2], NULL, 10) : 3 * 3600;

    HWND window = CreateWindowExW(0, L"STATIC", L"desktop keeper", WS_POPUP, 0, 0, 1, 1,
                                  NULL, NULL, instance, NULL);
    if (!window)
        return 1;
    SetTimer(window, 1, seconds * 1000u, NULL);

    HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(ready);

    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        if (message.message == WM_TIMER)
            break;
        DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return 0;
}
