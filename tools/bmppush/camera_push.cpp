// bmppush camera push: draws frames as `bmppush push` does and sends them into a
// camera that a host process has open, through the live-feed channel.
//
// Each frame also carries its number (from 1) machine-readably: a band along the top,
// 1/30 of the height (at least 4 rows), split into 24 cells, white for a 1 bit and
// black for a 0, most significant bit first, so a capture can be checked for order.
#include "tools/bmppush/camera_push.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "QvxCameraFeed.h"
#include "platform/imaging/gdi_object.h"
#include "tools/bmppush/camera_registry.h"
#include "tools/bmppush/console.h"
#include "tools/bmppush/frame_drawing.h"
#include "tools/bmppush/help.h"

using bmppush::Err;
using bmppush::Hex;
using bmppush::Out;
using bmppush::SystemMessage;

namespace {

// The exit codes of bmppush that this command uses (help.cpp says each).
const int kExitOk = 0;
const int kExitFailed = 1;         // the feed failed; the message says how
const int kExitUsage = 2;
const int kExitNoHost = 6;         // no host has the camera open, or the last one closed it
const int kExitBusy = 7;           // another producer feeds the camera
const int kExitUnknownCamera = 8;  // no camera of that name in either registry view, and no host has it open

const int kCodeBits = 24;

volatile LONG g_interrupted = 0;
qvx::CameraFeed *volatile g_feed = nullptr;

BOOL WINAPI OnConsoleBreak(DWORD)
{
    InterlockedExchange(&g_interrupted, 1);
    if (qvx::CameraFeed *feed = g_feed)
        feed->Cancel();
    return TRUE;  // the loop ends and the feed closes, so the camera is free at once
}

// What a failure of the feed means, as a sentence.
std::wstring FeedFailure(HRESULT hr)
{
    switch (hr) {
    case E_ACCESSDENIED:
        return L"the camera's live-feed channel belongs to another user";
    case E_UNEXPECTED:
        return L"the camera's live-feed channel is of another version than QvxCameraFeed.dll, or was changed by "
               L"another program";
    case E_INVALIDARG:
        return L"the frame does not suit the camera";
    case E_OUTOFMEMORY:
        return L"there is not enough memory";
    default:
        return bmppush::SystemMessage(hr);
    }
}

// Writes the frame number into the top band (see the file comment).
void StampNumber(HDC dc, HBITMAP bitmap, LONG width, LONG height, unsigned long number)
{
    HGDIOBJ old = SelectObject(dc, bitmap);
    const LONG band = height / 30 > 4 ? height / 30 : 4;
    GdiObject<HBRUSH> white(CreateSolidBrush(RGB(255, 255, 255)));
    GdiObject<HBRUSH> black(CreateSolidBrush(RGB(0, 0, 0)));
    for (int bit = 0; bit < kCodeBits; ++bit) {
        RECT cell = {width * bit / kCodeBits, 0, width * (bit + 1) / kCodeBits, band};
        const bool one = (number >> (kCodeBits - 1 - bit)) & 1;
        FillRect(dc, &cell, one ? white.Get() : black.Get());
    }
    GdiFlush();
    SelectObject(dc, old);
}

// The camera of that name in this width's registry view or the other's (a camera
// made by an older tool, or by hand, may be in one only); hosts of either width feed
// from the same section. S_FALSE: none.
HRESULT FindCamera(const std::wstring &name, CameraEntry *camera)
{
    HRESULT hr = CameraRegistry().Find(name, camera);
    if (hr == S_FALSE && CameraRegistry::OtherView()) {
        const HRESULT other = CameraRegistry(CameraRegistry::OtherView()).Find(name, camera);
        if (SUCCEEDED(other))
            hr = other;
    }
    return hr;
}

}  // namespace

int CameraPush(int argc, wchar_t **argv)
{
    if (argc < 1 || argv[0][0] == L'-') {
        Err(L"camera push needs the name of the camera to feed first");
        return bmppush::UsageError(L"camera push");
    }
    const std::wstring camera = argv[0];
    if (camera.empty() || camera.size() > kMaxFeedNameLength) {
        Err(L"a camera name holds 1 to " + std::to_wstring(kMaxFeedNameLength) + L" UTF-16 units");
        return kExitUsage;
    }
    long long count = 0;  // 0: until the last host closes the camera
    double fps = 25;
    LONG width = 640, height = 480;
    DWORD waitMs = 0;  // for a host to open the camera, at the start and whenever the last one closed it
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        wchar_t *end = nullptr;
        if (arg == L"--count" && i + 1 < argc) {
            count = std::wcstoll(argv[++i], &end, 10);
            if (*end || count < 1 || count > 10000000) {
                Err(L"--count takes a number of frames from 1 to 10000000");
                return kExitUsage;
            }
        } else if (arg == L"--fps" && i + 1 < argc) {
            fps = std::wcstod(argv[++i], &end);
            if (*end || !(fps >= 0.01 && fps <= 1000)) {
                Err(L"--fps takes a rate from 0.01 to 1000, e.g. 25 or 29.97");
                return kExitUsage;
            }
        } else if (arg == L"--size" && i + 1 < argc) {
            int w = 0, h = 0;
            wchar_t extra = 0;
            if (std::swscanf(argv[++i], L"%dx%d%lc", &w, &h, &extra) != 2 || w < 64 || h < 8 ||
                w > 4096 || h > 4096 || static_cast<long long>(w) * h > 3840LL * 2160) {
                Err(L"--size takes WIDTHxHEIGHT, at least 64x8, each side up to 4096 and at most 3840 x 2160 "
                    L"pixels (e.g. 1920x1080)");
                return kExitUsage;
            }
            width = w;
            height = h;
        } else if (arg == L"--wait" && i + 1 < argc) {
            const double seconds = std::wcstod(argv[++i], &end);
            if (*end || !(seconds >= 0 && seconds <= 86400)) {
                Err(L"--wait takes the seconds to wait for a host, from 0 to 86400");
                return kExitUsage;
            }
            waitMs = static_cast<DWORD>(seconds * 1000);
        } else {
            Err(L"unknown argument " + arg);
            return bmppush::UsageError(L"camera push");
        }
    }

    // Whether the camera exists: in either registry view, or open in a host (a host may
    // name a camera itself).
    CameraEntry entry;
    const HRESULT found = FindCamera(camera, &entry);

    qvx::CameraFeed feed;
    // Ctrl+C ends a wait for hosts at once, in Open as in a lossless send; the console
    // thread stops seeing the feed before it goes, on every way out.
    struct Published {
        explicit Published(qvx::CameraFeed *feed) { g_feed = feed; }
        ~Published() { g_feed = nullptr; }
        Published(const Published &) = delete;
        Published &operator=(const Published &) = delete;
    } published(&feed);
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);
    HRESULT hr = feed.Open(camera.c_str(), 0);
    if (hr == QVX_E_CAMERA_NO_HOST) {
        // No host has it open now: a name that no camera has is said at once, not after --wait.
        if (FAILED(found)) {
            Err(L"cannot read the video input devices: " + SystemMessage(found));
            return kExitFailed;
        }
        if (found == S_FALSE) {
            Err(L"there is no camera named \"" + camera + L"\" (bmppush camera list shows them; bmppush camera add "
                L"makes one)");
            return kExitUnknownCamera;
        }
        if (waitMs && !g_interrupted)
            hr = feed.Open(camera.c_str(), waitMs);
    }
    if (hr == QVX_E_CAMERA_NO_HOST) {
        Err(L"no host has the camera \"" + camera + L"\" open" +
            (waitMs ? L" after " + std::to_wstring(waitMs / 1000) + L" s of waiting" : std::wstring()) +
            L": start the capture application first, or wait for it with --wait SECONDS (names match in "
            L"any case) (" + Hex(hr) + L")");
        return kExitNoHost;
    }
    if (hr == QVX_E_CAMERA_BUSY) {
        Err(L"another producer already feeds the camera \"" + camera + L"\" (" + Hex(hr) + L")");
        return kExitBusy;
    }
    if (hr == E_ABORT && g_interrupted)
        return kExitOk;
    if (FAILED(hr)) {
        Err(L"cannot open the camera \"" + camera + L"\": " + FeedFailure(hr) + L" (" + Hex(hr) + L")");
        return kExitFailed;
    }
    // Said at once, so whoever started us knows the camera is ours from now on.
    Out(L"feeding the camera \"" + camera + L"\"");

    struct MemoryDc {
        HDC dc = CreateCompatibleDC(nullptr);
        ~MemoryDc()
        {
            if (dc)
                DeleteDC(dc);
        }
    } memory;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    long long pushed = 0, late = 0;
    int result = kExitOk;
    for (long long n = 0; (count == 0 || n < count) && !g_interrupted; ++n) {
        // Frame n is due at n / fps after the start.
        const LONGLONG due = start.QuadPart + static_cast<LONGLONG>(static_cast<double>(n) * frequency.QuadPart / fps);
        for (QueryPerformanceCounter(&now); now.QuadPart < due && !g_interrupted; QueryPerformanceCounter(&now)) {
            const LONGLONG ms = (due - now.QuadPart) * 1000 / frequency.QuadPart;
            Sleep(ms > 1 ? static_cast<DWORD>(ms - 1) : 1);
        }
        GdiObject<HBITMAP> frame(DrawFrame(memory.dc, width, height, n, count));
        if (!frame) {
            Err(L"cannot draw frame " + std::to_wstring(n + 1));
            result = kExitFailed;
            break;
        }
        StampNumber(memory.dc, frame.Get(), width, height, static_cast<unsigned long>(n + 1));
        hr = feed.Push(frame.Get());
        if (hr == E_ABORT)
            break;  // interrupted
        if (hr == QVX_E_CAMERA_HOST_CLOSED) {
            if (count != 0) {
                Err(L"the camera \"" + camera + L"\" was closed by its last host after " + std::to_wstring(pushed) +
                    L" of " + std::to_wstring(count) + L" frames");
                result = kExitNoHost;
            }
            break;
        }
        if (FAILED(hr)) {
            Err(L"the camera \"" + camera + L"\" refused frame " + std::to_wstring(n + 1) + L": " + FeedFailure(hr) +
                L" (" + Hex(hr) + L")");
            result = kExitFailed;
            break;
        }
        late += hr == S_FALSE;
        ++pushed;
    }
    g_feed = nullptr;
    feed.Close();
    Out(L"pushed " + std::to_wstring(pushed) + L" frames (" + std::to_wstring(width) + L"x" +
        std::to_wstring(height) + L") into the camera \"" + camera + L"\"" +
        (late ? L"; " + std::to_wstring(late) + L" went in after the wait limit" : std::wstring()));
    return result;
}
