#include "pipeline/bmp_push_channel_reader.h"

#include <cstring>
#include <new>

#include "platform/user_only_security.h"

namespace {
HRESULT LastError()
{
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

// How long a host that joins waits for the host that created the section to finish
// its header.
const DWORD kInitialiseWaitMs = 2000;
}  // namespace

HRESULT CBmpPushChannelReader::Open(const wchar_t *cameraName, std::unique_ptr<CBmpPushChannelReader> *reader)
{
    if (!reader)
        return E_POINTER;
    reader->reset();
    wchar_t objectName[kBmpPushChannelObjectNameMax];
    if (!BmpPushChannelObjectName(cameraName, objectName))
        return E_INVALIDARG;
    UserOnlySecurity security;
    if (FAILED(security.Status()))
        return security.Status();
    std::unique_ptr<CBmpPushChannelReader> self(new (std::nothrow) CBmpPushChannelReader);
    if (!self)
        return E_OUTOFMEMORY;
    self->m_section.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                             kBmpPushChannelMappingBytes, objectName));
    if (!self->m_section)
        return LastError();
    if (GetLastError() == ERROR_ALREADY_EXISTS && !BmpPushChannelOwnedByUser(self->m_section.Get()))
        return E_ACCESSDENIED;
    void *view = MapViewOfFile(self->m_section.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view)
        return LastError();
    self->m_header = static_cast<BmpPushChannelHeader *>(view);
    // A section of the same name made by someone else may be smaller than ours.
    MEMORY_BASIC_INFORMATION region = {};
    if (!VirtualQuery(view, &region, sizeof(region)) || region.RegionSize < kBmpPushChannelMappingBytes)
        return E_UNEXPECTED;

    BmpPushChannelHeader *header = self->m_header;
    if (BmpPushChannelSwap(&header->state, kBmpPushChannelStateFresh, kBmpPushChannelStateInitialising)) {
        BmpPushChannelStore(&header->magic, kBmpPushChannelMagic);
        BmpPushChannelStore(&header->version, kBmpPushChannelVersion);
        BmpPushChannelStore(&header->headerBytes, static_cast<uint32_t>(sizeof(BmpPushChannelHeader)));
        BmpPushChannelStore(&header->slotCount, kBmpPushChannelSlots);
        BmpPushChannelStore(&header->slotBytes, kBmpPushChannelSlotBytes);
        BmpPushChannelStore(&header->hostCount, kBmpPushChannelHosts);
        BmpPushChannelStore(&header->state, kBmpPushChannelStateReady);
    } else {
        const DWORD start = GetTickCount();
        while (BmpPushChannelLoad(&header->state) != kBmpPushChannelStateReady) {
            if (GetTickCount() - start > kInitialiseWaitMs)
                return E_UNEXPECTED;
            Sleep(1);
        }
    }
    if (!self->HeaderMatches())
        return E_UNEXPECTED;

    // A free entry, or one whose host process is gone.
    const uint64_t identity = BmpPushChannelOwnIdentity();
    if (identity == 0)
        return E_UNEXPECTED;
    bool claimed = false;
    for (uint32_t i = 0; i < kBmpPushChannelHosts && !claimed; ++i) {
        BmpPushChannelHost &host = header->hosts[i];
        const uint64_t owner = BmpPushChannelLoad(&host.process);
        BmpPushChannelProcessWatch watch;
        if (owner != 0 && watch.Alive(owner))
            continue;
        // Start at the newest frame: what was sent before this host came is not shown.
        self->m_seen = BmpPushChannelLoad(&header->latest);
        BmpPushChannelStore(&host.seen, self->m_seen);
        BmpPushChannelStore(&host.pollTick, static_cast<uint32_t>(GetTickCount() - 2 * kBmpPushChannelActiveMs));
        if (BmpPushChannelSwap(&host.process, owner, identity)) {
            self->m_hostIndex = i;
            self->m_registered = true;
            claimed = true;
        }
    }
    if (!claimed)
        return E_OUTOFMEMORY;
    *reader = std::move(self);
    return S_OK;
}

CBmpPushChannelReader::~CBmpPushChannelReader()
{
    if (!m_header)
        return;
    // Only our own entry (a hostile writer may have put another id there).
    if (m_registered)
        BmpPushChannelSwap(&m_header->hosts[m_hostIndex].process, BmpPushChannelOwnIdentity(), uint64_t{0});
    UnmapViewOfFile(m_header);
}

bool CBmpPushChannelReader::HeaderMatches() const
{
    const BmpPushChannelHeader *h = m_header;
    return BmpPushChannelLoad(&h->state) == kBmpPushChannelStateReady &&
           BmpPushChannelHeaderMatches(BmpPushChannelLoad(&h->magic), BmpPushChannelLoad(&h->version),
                                       BmpPushChannelLoad(&h->headerBytes), BmpPushChannelLoad(&h->slotCount),
                                       BmpPushChannelLoad(&h->slotBytes), BmpPushChannelLoad(&h->hostCount));
}

bool CBmpPushChannelReader::ProducerPresent()
{
    return m_producer.Alive(BmpPushChannelLoad(&m_header->producer));
}

CBmpPushChannelReader::Read CBmpPushChannelReader::ReadFrame(BmpPushChannelFrame *frame, void *buffer,
                                                             uint32_t capacity)
{
    BmpPushChannelHost &host = m_header->hosts[m_hostIndex];
    BmpPushChannelStore(&host.pollTick, static_cast<uint32_t>(GetTickCount()));
    if (!frame || !buffer || !HeaderMatches())
        return Read::kRefused;
    // A few tries: a frame overwritten while we copy it is followed by a newer one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint64_t latest = BmpPushChannelLoad(&m_header->latest);
        if (latest < m_seen) {
            // Only a corrupt writer turns back: follow it, without handing anything out.
            m_seen = latest;
            BmpPushChannelStore(&host.seen, m_seen);
        }
        const uint64_t want = BmpPushChannelNextFrame(m_seen, latest);
        if (want == 0)
            return ProducerPresent() ? Read::kNoNewFrame : Read::kNoProducer;
        const uint32_t index = static_cast<uint32_t>(want % kBmpPushChannelSlots);
        BmpPushChannelSlot &slot = m_header->slots[index];
        if (BmpPushChannelLoad(&slot.sequence) != want) {
            // An older frame no longer held is lost: go on with the next. The newest is
            // being rewritten (or was never completed): look again next time.
            if (want < latest) {
                m_seen = want;
                BmpPushChannelStore(&host.seen, m_seen);
            }
            continue;
        }
        const BmpPushChannelSlot description = BmpPushChannelReadSlot(slot);
        if (!BmpPushChannelFrameIsValid(description, capacity)) {
            m_seen = want;  // skip it: it will not become valid
            BmpPushChannelStore(&host.seen, m_seen);
            return Read::kRefused;
        }
        const uint8_t *pixels =
            reinterpret_cast<const uint8_t *>(m_header) + kBmpPushChannelPixelsOffset +
            static_cast<size_t>(index) * kBmpPushChannelSlotBytes;
        std::memcpy(buffer, pixels, description.bytes);
        if (BmpPushChannelLoad(&slot.sequence) != want)
            continue;  // torn: the producer overwrote it while we copied
        m_seen = want;
        BmpPushChannelStore(&host.seen, m_seen);
        frame->sequence = want;
        frame->width = description.width;
        frame->height = description.height;
        frame->stride = description.stride;
        frame->bitsPerPixel = description.bitsPerPixel;
        frame->bytes = description.bytes;
        return Read::kFrame;
    }
    return ProducerPresent() ? Read::kNoNewFrame : Read::kNoProducer;
}
