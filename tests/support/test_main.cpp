// Shared main for the test programs: GoogleTest plus a watchdog, so a hang fails
// the program with a message instead of stalling the run.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {
struct WatchdogStart {
    DWORD seconds;
    HANDLE running;
};

DWORD WINAPI Watchdog(LPVOID param)
{
    const auto *start = static_cast<const WatchdogStart *>(param);
    const DWORD seconds = start->seconds;
    SetEvent(start->running);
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
    // The tests start only once the watchdog runs: a program whose tests take a few
    // milliseconds otherwise ends while Wine is still starting that thread, and Wine
    // now and then dies of a segfault in that race.
    WatchdogStart start = {seconds, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE watchdog = start.running ? CreateThread(nullptr, 0, Watchdog, &start, 0, nullptr) : nullptr;
    if (watchdog) {
        if (WaitForSingleObject(start.running, 10000) == WAIT_OBJECT_0)
            CloseHandle(start.running);  // the watchdog is done with it
        CloseHandle(watchdog);
    }
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    // Ends here, with the result, rather than through the runtime's and the DLLs'
    // teardown, which has nothing left to check.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
