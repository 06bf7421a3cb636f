#pragma once
// The camera's end of a live-feed channel (layout and protocol in
// channel/channel_wire.h; the sender is channel/channel_sender.h).
//
// A camera object makes one reader in whatever process a host creates it. Open
// creates the camera's section, sized for the camera's largest frame (or joins the
// one another host made), and registers this host; the destructor unregisters it, and
// the section goes with its last user (a producer that keeps it open keeps it).
// When every host entry is taken, Open still succeeds: the reader gets the newest
// frames, is counted as an extra host, and takes the first entry that frees.
//
// Use by a camera: Open at creation (a failure only means no live feed: the camera
// shows its placeholder). On the streaming thread, for each sample, ReadFrame
// into a block of SlotBytes() the camera holds, telling the camera's frame period, and
// WaitForFrame between samples to learn of the next frame as soon as it is sent;
// kFrame: convert it into the sample (ChannelPlaneLayout finds its planes);
// kNoNewFrame: send the last live frame again; kNoProducer or kRefused: the
// placeholder. A frame sent newest first is the newest at the time of the read; one
// sent lossless is the one after the last taken, so reading at the camera's frame
// rate paces a lossless producer to it. The first ReadFrame also tells a lossless
// producer that this host now streams: until then it holds the producer back.
//
// Threads: Open and the destructor on the camera's own thread; ReadFrame and
// ProducerPresent and WaitForFrame on one thread at a time (the streaming thread).
// Only WaitForFrame waits; the others do not: a
// call is a handful of atomic operations, one zero-time wait on the producer's
// process handle, a SetEvent and, for a frame, one copy of its pixels. There are no locks.
#include <windows.h>

#include <cstdint>
#include <memory>

#include "channel/channel_frame.h"
#include "channel/process_identity.h"
#include "platform/unique_handle.h"

namespace qvx {

struct ChannelHeader;

class CChannelReader {
public:
    enum class Read {
        kFrame,       // a new frame was copied into the buffer
        kNoNewFrame,  // the producer is there but has nothing new (or the frame was torn: try again)
        kNoProducer,  // nobody is sending (never was, closed, or crashed): show the placeholder
        kRefused,     // the section or the frame description is not valid; nothing was copied
    };

    // S_OK and *reader; E_INVALIDARG for a bad camera name or a size of 0; E_ACCESSDENIED
    // when a section of the camera's name belongs to another user; kChannelVersionMismatch
    // (channel_frame.h) when the section is a channel of another major version, with both
    // versions in *versions when given; E_UNEXPECTED when it is no channel at all or
    // too small; otherwise the system's error. width x height is the camera's largest
    // frame: a new section's slots hold it at 4 bytes a pixel (a section that exists
    // keeps the size its creator chose).
    // frameServerUser: for a camera meant for the Frame Server, the camera's user; its
    // channel is then the Global\ one, each object made (or, after the trust check,
    // joined) with channel/service_channel_security.h's DACL for that user and LOCAL
    // SERVICE; E_ACCESSDENIED for a squatter's. Null: the session's Local\ channel.
    static HRESULT Open(const wchar_t *cameraName, uint32_t width, uint32_t height,
                        std::unique_ptr<CChannelReader> *reader, ChannelVersions *versions = nullptr,
                        PSID frameServerUser = nullptr);
    ~CChannelReader();
    CChannelReader(const CChannelReader &) = delete;
    CChannelReader &operator=(const CChannelReader &) = delete;

    // The bytes of one slot: a buffer of this size takes every frame.
    uint32_t SlotBytes() const { return m_slotBytes; }

    // Copies the next frame (see above) into buffer, which holds capacity bytes. A frame
    // larger than capacity is refused and skipped. frame is written only for kFrame.
    // periodMs is the camera's frame period: with it a lossless producer knows how long
    // this host may take between two reads.
    Read ReadFrame(ChannelFrame *frame, void *buffer, uint32_t capacity, uint32_t periodMs = 40);

    // Waits up to waitMs for a frame newer than the last taken, or for cancel (may be
    // null): false only when cancel was set. Returns at once when a newer frame is
    // there already. The producer sets this host's frame event after each frame, so
    // the wait ends within the scheduler's delay of a Send, without polling.
    bool WaitForFrame(HANDLE cancel, uint32_t waitMs);

    // Whether a producer has claimed the camera and its process is alive.
    bool ProducerPresent();

    // Whether this host holds a host entry (false while it waits for one).
    bool Registered() const { return m_registered; }

private:
    CChannelReader() = default;
    bool HeaderMatches() const;
    bool TryRegister();
    bool TryCountAsExtra();
    void LeaveExtra();
    void Wake() const;
    void Seen(uint64_t sequence);
    void OpenFrameEvent();

    UniqueHandle m_section;
    UniqueHandle m_wake;
    UniqueHandle m_frameEvent;  // ours while we hold a host entry
    wchar_t m_frameName[112] = {};  // the base of the frame events' names
    ChannelHeader *m_header = nullptr;
    uint32_t m_slotBytes = 0;  // checked at Open against our view's size
    uint32_t m_hostIndex = 0;
    bool m_registered = false;  // hosts[m_hostIndex] is ours
    uint32_t m_extraIndex = 0;
    bool m_extra = false;  // extraHosts[m_extraIndex] is ours
    uint64_t m_seen = 0;
    ProcessWatch m_producer;
};

}  // namespace qvx
