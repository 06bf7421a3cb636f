// Shared main for the test programs: GoogleTest plus a watchdog, so a hang fails
// the program with a message instead of stalling the run.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {
DWORD WINAPI Watchdog(LPVOID param)
{
    const DWORD seconds = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(param));
    Sleep(seconds * 1000);
    std::fprintf(stderr, "watchdog: test program still running after %lu s, aborting\n",
                 static_cast<unsigned long>(seconds));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return 0;
}

// Under Wine a crash ends the program through the debugger with exit code 0, which
// CTest counts as a pass: report it and fail instead.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS *info)
{
    std::fprintf(stderr, "crash: exception %08lx at %p\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 4);
    return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    SetUnhandledExceptionFilter(ReportCrash);
    DWORD seconds = 110;
    if (const char *limit = std::getenv("BPS_TEST_TIMEOUT")) {
        const long value = std::strtol(limit, nullptr, 10);
        if (value > 15)
            seconds = static_cast<DWORD>(value - 10);
    }
    HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(seconds)), 0, nullptr);
    if (watchdog)
        CloseHandle(watchdog);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    // Ends here, with the result, rather than through the runtime's and the DLLs'
    // teardown: under load Wine now and then crashes in that teardown of a program
    // whose tests all passed (seen as a segfault of a pure test program).
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
