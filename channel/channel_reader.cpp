#include "channel/channel_reader.h"

#include <cstring>
#include <new>

#include "channel/channel_wire.h"
#include "channel/service_channel_security.h"
#include "platform/user_only_security.h"

namespace qvx {

namespace {
HRESULT LastError()
{
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

// How long a host without a frame event waits between two looks.
const uint32_t kNoEventStepMs = 2;

// How long a host that joins waits for another host that is creating the section.
const DWORD kCreateWaitMs = 2000;

// One of a Frame-Server camera's objects: joined when it exists (a host of the user's
// cannot create under Global\ without SeCreateGlobalPrivilege, and the source may have
// made it), else created; either way checked.
HRESULT ServiceObject(ChannelObject object, const wchar_t *camera, PSID user, uint64_t bytes, UniqueHandle *out)
{
    const HRESULT joined = JoinServiceChannelObject(object, camera, user, out);
    if (joined != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return joined;
    return CreateServiceChannelObject(object, camera, user, bytes, out);
}

struct MutexHold {
    HANDLE mutex;
    ~MutexHold() { ReleaseMutex(mutex); }
};
}  // namespace

HRESULT CChannelReader::Open(const wchar_t *cameraName, uint32_t width, uint32_t height,
                            std::unique_ptr<CChannelReader> *reader, ChannelVersions *versions,
                            PSID frameServerUser)
{
    if (!reader)
        return E_POINTER;
    reader->reset();
    const bool global = frameServerUser != nullptr;
    wchar_t objectName[kChannelObjectNameMax], wakeName[kChannelObjectNameMax],
        lockName[kChannelObjectNameMax], frameName[kChannelObjectNameMax];
    if (!ChannelObjectName(cameraName, objectName, ChannelObject::kSection, global) ||
        !ChannelObjectName(cameraName, wakeName, ChannelObject::kWake, global) ||
        !ChannelObjectName(cameraName, lockName, ChannelObject::kLock, global) ||
        // The frame events stay in the session's namespace: a producer in another
        // session does not signal them, and the host then finds frames at its next look.
        !ChannelObjectName(cameraName, frameName, ChannelObject::kFrame) || width == 0 || height == 0)
        return E_INVALIDARG;
    if (global && !IsValidSid(frameServerUser))
        return E_INVALIDARG;
    UserOnlySecurity security;
    if (FAILED(security.Status()))
        return security.Status();
    std::unique_ptr<CChannelReader> self(new (std::nothrow) CChannelReader);
    if (!self)
        return E_OUTOFMEMORY;
    std::memcpy(self->m_frameName, frameName, sizeof(frameName));
    if (global) {
        const HRESULT hr =
            ServiceObject(ChannelObject::kWake, cameraName, frameServerUser, 0, &self->m_wake);
        if (FAILED(hr))
            return hr;
    } else {
        self->m_wake.Reset(CreateEventW(security.Attributes(), FALSE, FALSE, wakeName));
        if (!self->m_wake)
            return LastError();
    }
    // Creating or joining, and writing the header, under the camera's lock: a host that
    // joins never sees a header half written.
    UniqueHandle lock;
    if (global) {
        const HRESULT hr = ServiceObject(ChannelObject::kLock, cameraName, frameServerUser, 0, &lock);
        if (FAILED(hr))
            return hr;
    } else {
        lock.Reset(CreateMutexW(security.Attributes(), FALSE, lockName));
        if (!lock)
            return LastError();
    }
    const DWORD locked = WaitForSingleObject(lock.Get(), kCreateWaitMs);
    if (locked != WAIT_OBJECT_0 && locked != WAIT_ABANDONED)
        return E_UNEXPECTED;
    MutexHold hold{lock.Get()};

    const uint64_t wanted = ChannelMappingBytes(ChannelSlotBytesFor(width, height));
    if (global) {
        const HRESULT hr =
            ServiceObject(ChannelObject::kSection, cameraName, frameServerUser, wanted, &self->m_section);
        if (FAILED(hr))
            return hr;
    } else {
        self->m_section.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE,
                                                 static_cast<DWORD>(wanted >> 32), static_cast<DWORD>(wanted),
                                                 objectName));
        if (!self->m_section)
            return LastError();
        if (GetLastError() == ERROR_ALREADY_EXISTS && !OwnedByUser(self->m_section.Get()))
            return E_ACCESSDENIED;
    }
    void *view = MapViewOfFile(self->m_section.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view)
        return LastError();
    self->m_header = static_cast<ChannelHeader *>(view);
    // The size of our view is the one size no other party can change.
    MEMORY_BASIC_INFORMATION region = {};
    if (!VirtualQuery(view, &region, sizeof(region)))
        return E_UNEXPECTED;

    ChannelHeader *header = self->m_header;
    if (ChannelSwap(&header->state, kChannelStateFresh, kChannelStateInitialising)) {
        if (region.RegionSize < wanted)
            return E_UNEXPECTED;  // a section of our name made smaller by someone else
        ChannelStore(&header->magic, kChannelMagic);
        ChannelStore(&header->version, kChannelVersion);
        ChannelStore(&header->headerBytes, static_cast<uint32_t>(sizeof(ChannelHeader)));
        ChannelStore(&header->slotCount, kChannelSlots);
        ChannelStore(&header->slotBytes, ChannelSlotBytesFor(width, height));
        ChannelStore(&header->hostCount, kChannelHosts);
        ChannelStore(&header->extraCount, kChannelExtraHosts);
        ChannelStore(&header->state, kChannelStateReady);
    }
    if (ChannelLoad(&header->state) != kChannelStateReady)
        return E_UNEXPECTED;
    if (!ChannelLayoutMatches(ChannelLoad(&header->magic), ChannelLoad(&header->version),
                              ChannelLoad(&header->headerBytes), ChannelLoad(&header->slotCount),
                              ChannelLoad(&header->hostCount), ChannelLoad(&header->extraCount))) {
        if (ChannelLoad(&header->magic) != kChannelMagic)
            return E_UNEXPECTED;
        if (versions)
            *versions = ChannelVersionsOf(header);
        return kChannelVersionMismatch;
    }
    self->m_slotBytes = ChannelLoad(&header->slotBytes);
    if (!ChannelSlotBytesUsable(self->m_slotBytes, region.RegionSize) || !self->HeaderMatches())
        return E_UNEXPECTED;
    if (OwnProcessIdentity() == 0)
        return E_UNEXPECTED;
    // Start at the newest frame, or just before it when it is lossless and no host has
    // taken it (see channel_wire.h).
    const uint64_t latest = ChannelLoad(&header->latest);
    self->m_seen = latest;
    if (latest != 0 && ChannelLoad(&header->taken) < latest) {
        const ChannelSlot &newest = header->slots[latest % kChannelSlots];
        if (ChannelLoad(&newest.sequence) == latest && (ChannelLoad(&newest.flags) & kChannelFlagLossless) != 0)
            self->m_seen = latest - 1;
    }
    if (!self->TryRegister())
        self->TryCountAsExtra();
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
        ChannelSwap(&m_header->hosts[m_hostIndex].process, OwnProcessIdentity(), uint64_t{0});
    LeaveExtra();
    Wake();
    UnmapViewOfFile(m_header);
}

bool CChannelReader::TryRegister()
{
    // A free entry, or one whose host process is gone.
    const uint64_t identity = OwnProcessIdentity();
    for (uint32_t i = 0; i < kChannelHosts; ++i) {
        ChannelHost &host = m_header->hosts[i];
        const uint64_t owner = ChannelLoad(&host.process);
        ProcessWatch watch;
        if (owner != 0 && watch.Alive(owner))
            continue;
        ChannelStore(&host.seen, m_seen);
        ChannelStore(&host.periodMs, 0u);  // not reading until the first look
        if (ChannelSwap(&host.process, owner, identity)) {
            m_hostIndex = i;
            m_registered = true;
            OpenFrameEvent();
            return true;
        }
    }
    return false;
}

bool CChannelReader::TryCountAsExtra()
{
    const uint64_t identity = OwnProcessIdentity();
    for (uint32_t i = 0; i < kChannelExtraHosts; ++i) {
        const uint64_t owner = ChannelLoad(&m_header->extraHosts[i]);
        ProcessWatch watch;
        if (owner != 0 && watch.Alive(owner))
            continue;
        if (ChannelSwap(&m_header->extraHosts[i], owner, identity)) {
            m_extraIndex = i;
            m_extra = true;
            return true;
        }
    }
    return false;  // no place at all: this host reads the newest frames uncounted
}

void CChannelReader::OpenFrameEvent()
{
    // Without it (no memory for the security, say) WaitForFrame waits in short steps.
    m_frameEvent.Reset();
    UserOnlySecurity security;
    if (FAILED(security.Status()))
        return;
    wchar_t name[kChannelObjectNameMax];
    ChannelFrameEventName(m_frameName, m_hostIndex, name);
    m_frameEvent.Reset(CreateEventW(security.Attributes(), FALSE, FALSE, name));
}

bool CChannelReader::WaitForFrame(HANDLE cancel, uint32_t waitMs)
{
    if (!m_header || ChannelLoad(&m_header->latest) != m_seen)
        return true;  // something to look at already (or a writer that turned back)
    // An extra host has no event of its own: it looks again every few milliseconds.
    const uint32_t ms = m_frameEvent ? waitMs : (waitMs < kNoEventStepMs ? waitMs : kNoEventStepMs);
    HANDLE handles[2];
    DWORD count = 0;
    if (cancel)
        handles[count++] = cancel;
    if (m_frameEvent)
        handles[count++] = m_frameEvent.Get();
    if (count == 0) {
        Sleep(ms);
        return true;
    }
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, ms);
    return !(cancel && woke == WAIT_OBJECT_0);
}

void CChannelReader::LeaveExtra()
{
    if (m_extra)
        ChannelSwap(&m_header->extraHosts[m_extraIndex], OwnProcessIdentity(), uint64_t{0});
    m_extra = false;
}

void CChannelReader::Wake() const
{
    if (m_wake)
        SetEvent(m_wake.Get());
}

void CChannelReader::Seen(uint64_t sequence)
{
    m_seen = sequence;
    for (uint64_t was = ChannelLoad(&m_header->taken); was < sequence;) {
        if (ChannelSwap(&m_header->taken, was, sequence))
            break;
        was = ChannelLoad(&m_header->taken);
    }
    if (m_registered)
        ChannelStore(&m_header->hosts[m_hostIndex].seen, m_seen);
}

bool CChannelReader::HeaderMatches() const
{
    return ChannelLoad(&m_header->state) == kChannelStateReady && ChannelHeaderMatches(m_header, m_slotBytes);
}

bool CChannelReader::ProducerPresent()
{
    return m_producer.Alive(ChannelLoad(&m_header->producer));
}

CChannelReader::Read CChannelReader::ReadFrame(ChannelFrame *frame, void *buffer,
                                                             uint32_t capacity, uint32_t periodMs)
{
    if (!m_registered && TryRegister()) {
        LeaveExtra();
        Wake();
    }
    if (m_registered) {
        ChannelHost &host = m_header->hosts[m_hostIndex];
        ChannelStore(&host.pollTick, static_cast<uint32_t>(GetTickCount()));
        // The first look tells a lossless producer that holds back for us that we stream.
        if (ChannelSwap(&host.periodMs, 0u, periodMs ? periodMs : 1u))
            Wake();
        else
            ChannelStore(&host.periodMs, periodMs ? periodMs : 1u);
    }
    if (!frame || !buffer || !HeaderMatches())
        return Read::kRefused;
    const uint8_t *slots = reinterpret_cast<const uint8_t *>(m_header) + kChannelPixelsOffset;
    // A few tries: a frame overwritten while we copy it is followed by a newer one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint64_t latest = ChannelLoad(&m_header->latest);
        if (latest < m_seen)
            Seen(latest);  // only a corrupt writer turns back: follow it, without handing anything out
        const ChannelSlot &after = m_header->slots[(m_seen + 1) % kChannelSlots];
        const bool nextLossless = ChannelLoad(&after.sequence) == m_seen + 1 &&
                                  (ChannelLoad(&after.flags) & kChannelFlagLossless) != 0;
        const uint64_t want = ChannelNextFrame(m_seen, latest, nextLossless);
        if (want == 0)
            return ProducerPresent() ? Read::kNoNewFrame : Read::kNoProducer;
        const uint32_t index = static_cast<uint32_t>(want % kChannelSlots);
        ChannelSlot &slot = m_header->slots[index];
        if (ChannelLoad(&slot.sequence) != want)
            continue;  // being rewritten (or never completed): look again
        const ChannelSlot description = ChannelReadSlot(slot);
        if (!ChannelSlotIsValid(description, m_slotBytes, capacity)) {
            Seen(want);  // skip it: it will not become valid
            Wake();
            return Read::kRefused;
        }
        std::memcpy(buffer, slots + static_cast<size_t>(index) * m_slotBytes, description.bytes);
        if (ChannelLoad(&slot.sequence) != want)
            continue;  // torn: the producer overwrote it while we copied
        Seen(want);
        Wake();
        frame->sequence = want;
        frame->width = description.width;
        frame->height = description.height;
        frame->stride = description.stride;
        frame->format = static_cast<VideoFormat>(description.format);
        frame->bytes = description.bytes;
        return Read::kFrame;
    }
    return ProducerPresent() ? Read::kNoNewFrame : Read::kNoProducer;
}

}  // namespace qvx
