#pragma once
// The camera's end of a live-feed channel (layout and protocol in
// include/qvx_camera_channel.h; the sender is include/QvxCameraFeed.h).
//
// A camera object makes one reader in whatever process a host creates it. Open
// creates the camera's section (or joins the one another host made) and registers
// this host; the destructor unregisters it, and the section goes with its last user.
// Every host that has the camera open gets every frame, in order.
//
// Use by a camera: Open at creation (a failure only means no live feed: the camera
// shows its placeholder). Once per output frame, on the streaming thread, ReadFrame
// into a block of kBmpPushChannelMaxFrameBytes the camera holds; kFrame: convert it
// into the sample (its fields make a FrameSource for ConvertFrame); kNoNewFrame: send
// the last live frame again; kNoProducer or kRefused: the placeholder. Reading at the
// camera's frame rate paces the producer to it.
//
// Threads: Open and the destructor on the camera's own thread; ReadFrame and
// ProducerPresent on one thread at a time (the streaming thread). Neither waits: a
// call is a handful of atomic operations, one zero-time wait on the producer's
// process handle and, for a frame, one copy of its pixels. There are no locks.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "platform/unique_handle.h"
#include "qvx_camera_channel.h"

// A frame handed out: its pixels are top row first, rows `stride` bytes apart,
// 24 or 32 bits per pixel (blue, green, red, unused), `bytes` = stride * height.
struct BmpPushChannelFrame {
    uint64_t sequence;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t bitsPerPixel;
    uint32_t bytes;
};

class CBmpPushChannelReader {
public:
    enum class Read {
        kFrame,       // a new frame was copied into the buffer
        kNoNewFrame,  // the producer is there but has nothing new (or the frame was torn: try again)
        kNoProducer,  // nobody is sending (never was, closed, or crashed): show the placeholder
        kRefused,     // the section or the frame description is not valid; nothing was copied
    };

    // S_OK and *reader; E_INVALIDARG for a bad camera name; E_ACCESSDENIED when a section
    // of the camera's name belongs to another user; E_UNEXPECTED when the section exists
    // but is no channel of this layout; E_OUTOFMEMORY when all host entries are
    // taken; otherwise the system's error.
    static HRESULT Open(const wchar_t *cameraName, std::unique_ptr<CBmpPushChannelReader> *reader);
    ~CBmpPushChannelReader();
    CBmpPushChannelReader(const CBmpPushChannelReader &) = delete;
    CBmpPushChannelReader &operator=(const CBmpPushChannelReader &) = delete;

    // Copies the next frame (the one after the last taken, or the oldest still held
    // when the producer has overwritten it) into buffer, which holds capacity bytes.
    // kBmpPushChannelMaxFrameBytes always suffices. A frame larger than capacity is
    // refused and skipped. frame is written only for kFrame.
    Read ReadFrame(BmpPushChannelFrame *frame, void *buffer, uint32_t capacity);

    // Whether a producer has claimed the camera and its process is alive.
    bool ProducerPresent();

private:
    CBmpPushChannelReader() = default;
    bool HeaderMatches() const;

    UniqueHandle m_section;
    BmpPushChannelHeader *m_header = nullptr;  // the whole mapping, kBmpPushChannelMappingBytes
    uint32_t m_hostIndex = 0;
    bool m_registered = false;  // hosts[m_hostIndex] is ours
    uint64_t m_seen = 0;
    BmpPushChannelProcessWatch m_producer;
};
