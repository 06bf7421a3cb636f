#include "channel/channel_reader.h"

#include <cstring>
#include <new>

#include "platform/user_only_security.h"

namespace {
HRESULT LastError()
{
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

// How long a host that joins waits for another host that is creating the section.
const DWORD kCreateWaitMs = 2000;

// Adds delta to a shared counter.
void AddTo(uint32_t *field, int delta)
{
    for (;;) {
        const uint32_t was = BmpPushChannelLoad(field);
        if (BmpPushChannelSwap(field, was, static_cast<uint32_t>(static_cast<int64_t>(was) + delta)))
            return;
    }
}

struct MutexHold {
    HANDLE mutex;
    ~MutexHold() { ReleaseMutex(mutex); }
};
}  // namespace

HRESULT CChannelReader::Open(const wchar_t *cameraName, uint32_t width, uint32_t height,
                                    std::unique_ptr<CChannelReader> *reader)
{
    if (!reader)
        return E_POINTER;
    reader->reset();
    wchar_t objectName[kBmpPushChannelObjectNameMax], wakeName[kBmpPushChannelObjectNameMax],
        lockName[kBmpPushChannelObjectNameMax];
    if (!BmpPushChannelObjectName(cameraName, objectName) ||
        !BmpPushChannelObjectName(cameraName, wakeName, BmpPushChannelObject::kWake) ||
        !BmpPushChannelObjectName(cameraName, lockName, BmpPushChannelObject::kLock) || width == 0 || height == 0)
        return E_INVALIDARG;
    UserOnlySecurity security;
    if (FAILED(security.Status()))
        return security.Status();
    std::unique_ptr<CChannelReader> self(new (std::nothrow) CChannelReader);
    if (!self)
        return E_OUTOFMEMORY;
    self->m_wake.Reset(CreateEventW(security.Attributes(), FALSE, FALSE, wakeName));
    if (!self->m_wake)
        return LastError();
    // Creating or joining, and writing the header, under the camera's lock: a host that
    // joins never sees a header half written.
    UniqueHandle lock(CreateMutexW(security.Attributes(), FALSE, lockName));
    if (!lock)
        return LastError();
    const DWORD locked = WaitForSingleObject(lock.Get(), kCreateWaitMs);
    if (locked != WAIT_OBJECT_0 && locked != WAIT_ABANDONED)
        return E_UNEXPECTED;
    MutexHold hold{lock.Get()};

    const uint64_t wanted = BmpPushChannelMappingBytes(BmpPushChannelSlotBytesFor(width, height));
    self->m_section.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE,
                                             static_cast<DWORD>(wanted >> 32), static_cast<DWORD>(wanted),
                                             objectName));
    if (!self->m_section)
        return LastError();
    if (GetLastError() == ERROR_ALREADY_EXISTS && !BmpPushChannelOwnedByUser(self->m_section.Get()))
        return E_ACCESSDENIED;
    void *view = MapViewOfFile(self->m_section.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view)
        return LastError();
    self->m_header = static_cast<BmpPushChannelHeader *>(view);
    // The size of our view is the one size no other party can change.
    MEMORY_BASIC_INFORMATION region = {};
    if (!VirtualQuery(view, &region, sizeof(region)))
        return E_UNEXPECTED;

    BmpPushChannelHeader *header = self->m_header;
    if (BmpPushChannelSwap(&header->state, kBmpPushChannelStateFresh, kBmpPushChannelStateInitialising)) {
        if (region.RegionSize < wanted)
            return E_UNEXPECTED;  // a section of our name made smaller by someone else
        BmpPushChannelStore(&header->magic, kBmpPushChannelMagic);
        BmpPushChannelStore(&header->version, kBmpPushChannelVersion);
        BmpPushChannelStore(&header->headerBytes, static_cast<uint32_t>(sizeof(BmpPushChannelHeader)));
        BmpPushChannelStore(&header->slotCount, kBmpPushChannelSlots);
        BmpPushChannelStore(&header->slotBytes, BmpPushChannelSlotBytesFor(width, height));
        BmpPushChannelStore(&header->hostCount, kBmpPushChannelHosts);
        BmpPushChannelStore(&header->state, kBmpPushChannelStateReady);
    }
    self->m_slotBytes = BmpPushChannelLoad(&header->slotBytes);
    if (!BmpPushChannelSlotBytesUsable(self->m_slotBytes, region.RegionSize) || !self->HeaderMatches())
        return E_UNEXPECTED;
    if (BmpPushChannelOwnIdentity() == 0)
        return E_UNEXPECTED;
    // Start at the newest frame: what was sent before this host came is not shown.
    self->m_seen = BmpPushChannelLoad(&header->latest);
    if (!self->TryRegister()) {
        AddTo(&header->waitingHosts, 1);
        self->m_waiting = true;
    }
    self->Wake();
    *reader = std::move(self);
    return S_OK;
}

CChannelReader::~CChannelReader()
{
    if (!m_header)
        return;
    // Only our own entry (a hostile writer may have put another id there).
    if (m_registered)
        BmpPushChannelSwap(&m_header->hosts[m_hostIndex].process, BmpPushChannelOwnIdentity(), uint64_t{0});
    if (m_waiting)
        AddTo(&m_header->waitingHosts, -1);
    Wake();
    UnmapViewOfFile(m_header);
}

bool CChannelReader::TryRegister()
{
    // A free entry, or one whose host process is gone.
    const uint64_t identity = BmpPushChannelOwnIdentity();
    for (uint32_t i = 0; i < kBmpPushChannelHosts; ++i) {
        BmpPushChannelHost &host = m_header->hosts[i];
        const uint64_t owner = BmpPushChannelLoad(&host.process);
        ChannelProcessWatch watch;
        if (owner != 0 && watch.Alive(owner))
            continue;
        BmpPushChannelStore(&host.seen, m_seen);
        BmpPushChannelStore(&host.periodMs, 0u);  // not reading until the first look
        if (BmpPushChannelSwap(&host.process, owner, identity)) {
            m_hostIndex = i;
            m_registered = true;
            return true;
        }
    }
    return false;
}

void CChannelReader::Wake() const
{
    if (m_wake)
        SetEvent(m_wake.Get());
}

void CChannelReader::Seen(uint64_t sequence)
{
    m_seen = sequence;
    if (m_registered)
        BmpPushChannelStore(&m_header->hosts[m_hostIndex].seen, m_seen);
}

bool CChannelReader::HeaderMatches() const
{
    const BmpPushChannelHeader *h = m_header;
    return BmpPushChannelLoad(&h->state) == kBmpPushChannelStateReady &&
           BmpPushChannelHeaderMatches(BmpPushChannelLoad(&h->magic), BmpPushChannelLoad(&h->version),
                                       BmpPushChannelLoad(&h->headerBytes), BmpPushChannelLoad(&h->slotCount),
                                       BmpPushChannelLoad(&h->slotBytes), BmpPushChannelLoad(&h->hostCount),
                                       m_slotBytes);
}

bool CChannelReader::ProducerPresent()
{
    return m_producer.Alive(BmpPushChannelLoad(&m_header->producer));
}

CChannelReader::Read CChannelReader::ReadFrame(BmpPushChannelFrame *frame, void *buffer,
                                                             uint32_t capacity, uint32_t periodMs)
{
    if (!m_registered && TryRegister()) {
        m_waiting = false;
        AddTo(&m_header->waitingHosts, -1);
        Wake();
    }
    if (m_registered) {
        BmpPushChannelHost &host = m_header->hosts[m_hostIndex];
        BmpPushChannelStore(&host.pollTick, static_cast<uint32_t>(GetTickCount()));
        BmpPushChannelStore(&host.periodMs, periodMs ? periodMs : 1u);
    }
    if (!frame || !buffer || !HeaderMatches())
        return Read::kRefused;
    const uint8_t *slots = reinterpret_cast<const uint8_t *>(m_header) + kBmpPushChannelPixelsOffset;
    // A few tries: a frame overwritten while we copy it is followed by a newer one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint64_t latest = BmpPushChannelLoad(&m_header->latest);
        if (latest < m_seen)
            Seen(latest);  // only a corrupt writer turns back: follow it, without handing anything out
        const BmpPushChannelSlot &after = m_header->slots[(m_seen + 1) % kBmpPushChannelSlots];
        const bool nextLossless = BmpPushChannelLoad(&after.sequence) == m_seen + 1 &&
                                  (BmpPushChannelLoad(&after.flags) & kBmpPushChannelFlagLossless) != 0;
        const uint64_t want = BmpPushChannelNextFrame(m_seen, latest, nextLossless);
        if (want == 0)
            return ProducerPresent() ? Read::kNoNewFrame : Read::kNoProducer;
        const uint32_t index = static_cast<uint32_t>(want % kBmpPushChannelSlots);
        BmpPushChannelSlot &slot = m_header->slots[index];
        if (BmpPushChannelLoad(&slot.sequence) != want)
            continue;  // being rewritten (or never completed): look again
        const BmpPushChannelSlot description = BmpPushChannelReadSlot(slot);
        if (!BmpPushChannelFrameIsValid(description, m_slotBytes, capacity)) {
            Seen(want);  // skip it: it will not become valid
            Wake();
            return Read::kRefused;
        }
        std::memcpy(buffer, slots + static_cast<size_t>(index) * m_slotBytes, description.bytes);
        if (BmpPushChannelLoad(&slot.sequence) != want)
            continue;  // torn: the producer overwrote it while we copied
        Seen(want);
        Wake();
        frame->sequence = want;
        frame->width = description.width;
        frame->height = description.height;
        frame->stride = description.stride;
        frame->format = description.format;
        frame->bytes = description.bytes;
        return Read::kFrame;
    }
    return ProducerPresent() ? Read::kNoNewFrame : Read::kNoProducer;
}
