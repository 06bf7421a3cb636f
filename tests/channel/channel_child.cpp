// The other process of channel_process_test: a producer or a host of a
// camera channel, told what to do on its command line.
//
//   channel_child produce CAMERA COUNT   push COUNT numbered frames (0: until killed, at most 60 s)
//   channel_child host CAMERA READY QUIT open the camera, set event READY, take frames
//                                                 until event QUIT (at most 60 s), then close
//   channel_child stall CAMERA READY     open the camera, look once as a camera of one frame
//                                                 a minute, set event READY, then take nothing (60 s)
//
// Exit codes: 0 done (a host: it got every frame from 1 on, in order, intact); 10 no
// host (said at once); 11 another producer feeds the camera; 12 the host closed; 13 "no
// host" took longer than a second; 20 a host got a wrong frame or none; 21 a host missed
// or repeated a frame; 1 anything else.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "QvxFeed.h"
#include "channel/channel_sender.h"
#include "channel/channel_wire.h"
#include "channel/channel_reader.h"
#include "platform/unique_handle.h"
#include "tests/support/channel_frames.h"

namespace {

int Produce(const wchar_t *camera, long count)
{
    qvx::CChannelSender feed;
    const ULONGLONG start = GetTickCount64();
    const HRESULT opened = feed.Open(camera);
    if (opened == QVX_E_CAMERA_NO_HOST)
        return GetTickCount64() - start < 1000 ? 10 : 13;
    if (opened == QVX_E_CAMERA_BUSY)
        return 11;
    if (opened != S_OK)
        return 1;
    const ULONGLONG deadline = GetTickCount64() + 60000;
    for (uint32_t n = 1; (count == 0 || n <= static_cast<uint32_t>(count)) && GetTickCount64() < deadline; ++n) {
        GdiObject<HBITMAP> frame = MakeChannelFrame(n, 32, 8, 32);
        const HRESULT hr = feed.Push(frame.Get());
        if (hr == QVX_E_CAMERA_HOST_CLOSED)
            return 12;
        if (FAILED(hr))
            return 1;
        Sleep(2);
    }
    return 0;
}

int Host(const wchar_t *camera, const wchar_t *ready, const wchar_t *quit)
{
    UniqueHandle readyEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, ready));
    UniqueHandle quitEvent(OpenEventW(SYNCHRONIZE, FALSE, quit));
    if (!readyEvent || !quitEvent)
        return 1;
    std::unique_ptr<qvx::CChannelReader> reader;
    if (qvx::CChannelReader::Open(camera, 1920, 1080, &reader) != S_OK)
        return 1;
    std::vector<uint8_t> buffer(reader->SlotBytes());
    qvx::ChannelFrame frame = {};
    // One look before saying ready: from then on this host holds the producer back, so
    // it must get every frame.
    reader->ReadFrame(&frame, buffer.data(), static_cast<uint32_t>(buffer.size()));
    SetEvent(readyEvent.Get());
    uint64_t last = 0;
    bool intact = true, consecutive = true;
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (WaitForSingleObject(quitEvent.Get(), 1) == WAIT_TIMEOUT && GetTickCount64() < deadline) {
        if (reader->ReadFrame(&frame, buffer.data(), static_cast<uint32_t>(buffer.size())) !=
            qvx::CChannelReader::Read::kFrame)
            continue;
        consecutive = consecutive && frame.sequence == last + 1;
        last = frame.sequence;
        intact = intact && CheckChannelFrame(buffer.data(), static_cast<uint32_t>(frame.sequence), frame.width,
                                             frame.height, frame.stride, ChannelFormatBits(frame.format), nullptr);
    }
    if (last == 0 || !intact)
        return 20;
    return consecutive ? 0 : 21;
}

int Stall(const wchar_t *camera, const wchar_t *ready)
{
    UniqueHandle readyEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, ready));
    std::unique_ptr<qvx::CChannelReader> reader;
    if (!readyEvent || qvx::CChannelReader::Open(camera, 1920, 1080, &reader) != S_OK)
        return 1;
    std::vector<uint8_t> buffer(reader->SlotBytes());
    qvx::ChannelFrame frame = {};
    reader->ReadFrame(&frame, buffer.data(), static_cast<uint32_t>(buffer.size()), 60000);
    SetEvent(readyEvent.Get());
    Sleep(60000);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc == 4 && std::wstring(argv[1]) == L"produce")
        return Produce(argv[2], std::wcstol(argv[3], nullptr, 10));
    if (argc == 5 && std::wstring(argv[1]) == L"host")
        return Host(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::wstring(argv[1]) == L"stall")
        return Stall(argv[2], argv[3]);
    std::fprintf(stderr, "usage: channel_child produce CAMERA COUNT | host CAMERA READY QUIT | stall CAMERA READY\n");
    return 1;
}
