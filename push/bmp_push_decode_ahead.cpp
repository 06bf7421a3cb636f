/*
 * Runs a bounded ring of decode results between decoder threads and one in-order consumer. Start
 * launches threads on DecoderThreadProc, each claiming a position under the job's lock, decoding
 * it unlocked and filing the result in that position's slot. TakeNext hands the slots out in list
 * order and wakes a decoder for each one it empties; without threads, DecodeHere decodes on the
 * caller. The counters taken and nextClaim bound the work, and the reference-counted Job is freed
 * by whichever side leaves last.
 */
#include "push/bmp_push_decode_ahead.h"

#include <cstdint>
#include <new>

#include "platform/imaging/gdiplus_session.h"

namespace {

// GdiplusStartup and GdiplusShutdown are not documented as safe to call from several
// threads at once; the decoders take turns. A slim lock, as a contended std::mutex
// keeps a kernel event that nothing closes when the module unloads.
SRWLOCK g_gdiplusTurns = SRWLOCK_INIT;

// The lock covers the session's constructor. The result is null when memory is short, and the
// decoder then goes on without a session.
std::unique_ptr<GdiplusSession> StartGdiplus()
{
    AcquireSRWLockExclusive(&g_gdiplusTurns);
    std::unique_ptr<GdiplusSession> session(new (std::nothrow) GdiplusSession);
    ReleaseSRWLockExclusive(&g_gdiplusTurns);
    return session;
}

// Resets the pointer inside the lock, so the session's destructor takes its turn too. An empty
// pointer is fine.
void EndGdiplus(std::unique_ptr<GdiplusSession> &session)
{
    AcquireSRWLockExclusive(&g_gdiplusTurns);
    session.reset();
    ReleaseSRWLockExclusive(&g_gdiplusTurns);
}

// One claimed position: being decoded until done.
struct Slot {
    // With done set and decoded false, the file failed; the consumer still gets its turn, as
    // NoPicture.
    bool done = false;
    bool decoded = false;
    BITMAP picture = {};
};

}  // namespace

struct CBmpPushDecodeAhead::Job {
    // passEnd starts at the list's length, so decoders may claim the whole first pass before the
    // consumer's first TakeNext. It reads the member files, which is declared, and so initialized,
    // before it.
    Job(std::vector<std::wstring> list, Options options, size_t window)
        : files(std::move(list)),
          decode(std::move(options.decode)),
          blocks(std::move(options.blocks)),
          gdiplus(options.gdiplus),
          lookAhead(window),
          slots(window),
          passEnd(files.size())
    {
        InitializeCriticalSection(&lock);
        InitializeConditionVariable(&work);
        resultReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }

    // Runs once the last reference is gone, so no lock is needed. Finished pictures that were
    // never taken still own their blocks and are released here.
    ~Job()
    {
        for (Slot &slot : slots) {
            if (slot.done && slot.decoded && slot.picture.bmBits)
                blocks.release(slot.picture.bmBits);
        }
        if (resultReady)
            CloseHandle(resultReady);
        DeleteCriticalSection(&lock);
    }

    void AddRef() { InterlockedIncrement(&refs); }
    void Release()
    {
        if (InterlockedDecrement(&refs) == 0)
            delete this;
    }

    // Under the lock.
    bool CanClaim() const
    {
        // With lookAhead 6, taken 3 and nextClaim 9, 9 - 3 is not below 6, so decoders wait until
        // the consumer takes position 3. The same bound keeps two claimed positions from sharing a
        // slot.
        return !abandoned && nextClaim - taken < lookAhead && (looping || nextClaim < passEnd);
    }
    Slot &SlotOf(uint64_t position) { return slots[static_cast<size_t>(position % lookAhead)]; }

    // The first reference belongs to the consumer's object; Start adds one for each thread.
    LONG refs = 1;
    const std::vector<std::wstring> files;
    const DecodeFunction decode;
    const PixelBlockFunctions blocks;
    const bool gdiplus;
    const size_t lookAhead;

    CRITICAL_SECTION lock;
    CONDITION_VARIABLE work;  // decoders wait here for a position they may claim
    HANDLE resultReady = nullptr;  // auto-reset: some slot became done

    // Guarded by the lock. Positions [taken, nextClaim) are claimed and not yet taken.
    std::vector<Slot> slots;  // ring of lookAhead slots, position p in slots[p % lookAhead]
    uint64_t taken = 0;
    uint64_t nextClaim = 0;
    uint64_t passEnd;  // first position of the pass after the consumer's current one
    bool looping = false;
    bool abandoned = false;
};

CBmpPushDecodeAhead::CBmpPushDecodeAhead(std::vector<std::wstring> files, Options options) : m_job(nullptr)
{
    // An empty list would make the position modulo the file count divide by zero. Without a job,
    // Start returns 0 and TakeNext reports NoPicture.
    if (files.empty() || !options.decode || !options.blocks.allocate || !options.blocks.release)
        return;
    const int threads = options.threads > 0 ? options.threads : DefaultThreadCount();
    // Four threads give a window of 6: one position for each busy decoder and two finished ones
    // waiting.
    const int window = options.lookAhead > 0 ? options.lookAhead : threads + 2;
    options.threads = threads;
    try {
        m_job = new Job(std::move(files), std::move(options), static_cast<size_t>(window));
    } catch (const std::bad_alloc &) {
        m_job = nullptr;
        return;
    }
    if (!m_job->resultReady) {
        m_job->Release();
        m_job = nullptr;
    }
    m_wantedThreads = threads;
}

CBmpPushDecodeAhead::~CBmpPushDecodeAhead()
{
    if (m_job) {
        EnterCriticalSection(&m_job->lock);
        // Set under the lock, so a decoder between its test and its sleep cannot miss the wake-up.
        m_job->abandoned = true;
        WakeAllConditionVariable(&m_job->work);
        LeaveCriticalSection(&m_job->lock);
        m_job->Release();
    }
    EndGdiplus(m_fallbackSession);
}

int CBmpPushDecodeAhead::DefaultThreadCount()
{
    DWORD processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (processors == 0) {
        SYSTEM_INFO info = {};
        GetSystemInfo(&info);
        processors = info.dwNumberOfProcessors;
    }
    // A process held to fewer processors (an affinity mask) gets fewer decoders.
    DWORD_PTR processMask = 0, systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != 0) {
        DWORD allowed = 0;
        // Each step clears the lowest set bit, so the loop runs once per allowed processor: mask
        // 1011 (binary) gives 3.
        for (DWORD_PTR mask = processMask; mask; mask &= mask - 1)
            ++allowed;
        if (allowed < processors)
            processors = allowed;
    }
    if (processors < 1)
        return 1;
    return processors > static_cast<DWORD>(kMaxThreads) ? kMaxThreads : static_cast<int>(processors);
}

int CBmpPushDecodeAhead::LookAhead() const
{
    return m_job ? static_cast<int>(m_job->lookAhead) : 0;
}

int CBmpPushDecodeAhead::Start()
{
    // A second call starts nothing more and returns the count already running.
    if (!m_job || m_threads > 0)
        return m_threads;
    for (int i = 0; i < m_wantedThreads; ++i) {
        // The thread's module reference, taken before the thread exists so the module
        // cannot go while it starts; the thread gives it back as it exits.
        HMODULE module = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<LPCWSTR>(&CBmpPushDecodeAhead::DecoderThreadProc), &module))
            break;
        // Taken before the thread exists, as the thread may run to its end and release the job
        // before CreateThread returns.
        m_job->AddRef();
        HANDLE thread = CreateThread(nullptr, 0, &CBmpPushDecodeAhead::DecoderThreadProc, m_job, 0, nullptr);
        if (!thread) {
            m_job->Release();
            FreeLibrary(module);
            break;
        }
        // Nobody waits for the thread; closing the handle does not end it.
        CloseHandle(thread);
        ++m_threads;
    }
    return m_threads;
}

DWORD WINAPI CBmpPushDecodeAhead::DecoderThreadProc(LPVOID parameter)
{
    Job *job = static_cast<Job *>(parameter);
    {
        // The inner scope destroys the buffer and the session pointer before
        // FreeLibraryAndExitThread, which does not return and so would run no destructors.
        std::unique_ptr<GdiplusSession> session;
        if (job->gdiplus)
            session = StartGdiplus();
        ImageFileBuffer buffer;
        EnterCriticalSection(&job->lock);
        for (;;) {
            while (!job->abandoned && !job->CanClaim())
                SleepConditionVariableCS(&job->work, &job->lock, INFINITE);
            if (job->abandoned)
                break;
            const uint64_t position = job->nextClaim++;
            // CanClaim guarantees that the position which used this slot before has been taken, so
            // nothing is lost by clearing it.
            job->SlotOf(position) = Slot{};
            // The reference stays valid without the lock, because the list is const and this
            // thread's job reference keeps it alive.
            const std::wstring &path = job->files[static_cast<size_t>(position % job->files.size())];
            LeaveCriticalSection(&job->lock);

            BITMAP picture = {};
            const bool decoded = job->decode(path.c_str(), buffer, job->blocks, &picture) && picture.bmBits;

            EnterCriticalSection(&job->lock);
            if (job->abandoned) {
                // Nobody will take it: give the block back and end.
                LeaveCriticalSection(&job->lock);
                if (decoded)
                    job->blocks.release(picture.bmBits);
                // The code after the loop leaves the lock once, so it must be held again here.
                EnterCriticalSection(&job->lock);
                break;
            }
            Slot &slot = job->SlotOf(position);
            slot.done = true;
            slot.decoded = decoded;
            slot.picture = decoded ? picture : BITMAP{};
            SetEvent(job->resultReady);
        }
        LeaveCriticalSection(&job->lock);
        EndGdiplus(session);
    }
    // Before the module reference goes: the last release runs the job's destructor, which is code
    // of this module.
    job->Release();
    HMODULE self = nullptr;
    // Looks the handle up without adding a reference, so the call below drops the one that Start
    // took.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&CBmpPushDecodeAhead::DecoderThreadProc), &self);
    FreeLibraryAndExitThread(self, 0);
    return 0;
}

CBmpPushDecodeAhead::Outcome CBmpPushDecodeAhead::TakeNext(HANDLE abort, bool looping, BITMAP *picture)
{
    *picture = BITMAP{};
    // Tested first, so an abort already signalled wins over a picture that is ready.
    if (abort && WaitForSingleObject(abort, 0) == WAIT_OBJECT_0)
        return Outcome::Aborted;
    if (!m_job)
        return Outcome::NoPicture;
    Job &job = *m_job;
    EnterCriticalSection(&job.lock);
    const uint64_t count = job.files.size();
    job.looping = looping;
    // With 5 files, taken 4 gives 5 and taken 5 gives 10: asking for the first file of a pass
    // opens that whole pass to the decoders, even when not looping.
    job.passEnd = (job.taken / count + 1) * count;
    // A new passEnd or looping can open several positions at once, so every idle decoder looks
    // again.
    WakeAllConditionVariable(&job.work);
    if (m_threads == 0) {
        LeaveCriticalSection(&job.lock);
        return DecodeHere(picture);
    }
    for (;;) {
        if (job.nextClaim > job.taken && job.SlotOf(job.taken).done) {
            Slot &slot = job.SlotOf(job.taken);
            const Outcome outcome = slot.decoded ? Outcome::Picture : Outcome::NoPicture;
            *picture = slot.picture;
            // The block now belongs to the caller; clearing the slot keeps the job's destructor
            // from releasing it a second time.
            slot = Slot{};
            ++job.taken;
            WakeConditionVariable(&job.work);  // one more position may be claimed
            LeaveCriticalSection(&job.lock);
            return outcome;
        }
        LeaveCriticalSection(&job.lock);
        const HANDLE handles[2] = {job.resultReady, abort};
        // The event may stand for several finished slots, or for a later position than the one
        // wanted, so the loop tests the slot again after each wake.
        const DWORD waited = WaitForMultipleObjects(abort ? 2 : 1, handles, FALSE, INFINITE);
        if (waited != WAIT_OBJECT_0)
            return Outcome::Aborted;  // the abort, or a wait that cannot work
        EnterCriticalSection(&job.lock);
    }
}

CBmpPushDecodeAhead::Outcome CBmpPushDecodeAhead::DecodeHere(BITMAP *picture)
{
    Job &job = *m_job;
    if (job.gdiplus && !m_fallbackSession)
        m_fallbackSession = StartGdiplus();
    EnterCriticalSection(&job.lock);
    // The position counts as taken even if the decode fails, so the next call moves on to the next
    // file. nextClaim follows, leaving no position claimed.
    const uint64_t position = job.taken++;
    job.nextClaim = job.taken;
    LeaveCriticalSection(&job.lock);
    const std::wstring &path = job.files[static_cast<size_t>(position % job.files.size())];
    // Made at the first use and kept for later files; if memory is short, the next call tries
    // again.
    if (!m_fallbackBuffer)
        m_fallbackBuffer.reset(new (std::nothrow) ImageFileBuffer);
    ImageFileBuffer none(0);  // without memory for a buffer: every file by name
    if (job.decode(path.c_str(), m_fallbackBuffer ? *m_fallbackBuffer : none, job.blocks, picture) && picture->bmBits)
        return Outcome::Picture;
    *picture = BITMAP{};
    return Outcome::NoPicture;
}
