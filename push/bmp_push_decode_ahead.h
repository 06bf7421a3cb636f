#pragma once
// CBmpPushDecodeAhead: decodes the files of a list ahead of one in-order consumer, on a
// small pool of decoder threads.
//
// Threads and locks:
// - One consumer thread (the feeder) constructs the object, calls Start and TakeNext,
//   and destroys it. Nothing of it is shared with other threads.
// - The decoder threads share with it only a reference-counted job (the file list, the
//   decode and block functions, one slot per claimed position), guarded by the job's
//   lock. Each decoder holds a job reference and a module reference and ends with
//   FreeLibraryAndExitThread, so a decoder that outlives the consumer, its pin and the
//   module's last object still runs loaded code on live memory. The decode and block
//   functions are called on decoder threads without the lock.
// - Each decoder thread runs its own GDI+ session when asked to (gdiplus option); the
//   sessions start and end one at a time. Each keeps its own file buffer, so files
//   are read into memory that stays resident from one file to the next.
//
// Order and bound: the list is an endless sequence of positions, position p being file
// p % n. TakeNext hands out positions 0, 1, 2, ... strictly in order: a later position
// that finishes first waits for the earlier ones. A decoder claims the next position
// only while fewer than LookAhead() positions past the last one taken are claimed, so at
// most LookAhead() pictures (decoded, or being decoded) exist in the job beside those
// the consumer has taken. Positions of the next pass are claimed only when the consumer
// said, at its latest TakeNext, that it loops. Memory therefore stays bounded: at most
// LookAhead() blocks (Threads() + 2 by default), and what each busy decoder's decode
// function holds besides (GDI+'s own decoded image).
//
// Destruction never waits for a decode: it marks the job abandoned and wakes the idle
// decoders, which end; a decoder busy with a file finishes it, gives the block back and
// ends. The last one out frees the job.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/imaging/image_file_decode.h"

class GdiplusSession;

class CBmpPushDecodeAhead {
public:
    // Decodes one file into a block from the given functions: on success fills the
    // picture (24 or 32 bits, top row first, bmBits the block) and returns true; on
    // failure holds nothing. `buffer` is the calling decoder's own file buffer, kept
    // for the decoder's lifetime (a function may ignore it).
    using DecodeFunction = std::function<bool(const wchar_t *path, ImageFileBuffer &buffer,
                                              const PixelBlockFunctions &blocks, BITMAP *picture)>;

    struct Options {
        DecodeFunction decode;
        PixelBlockFunctions blocks;
        int threads = 0;     // 0: DefaultThreadCount()
        int lookAhead = 0;   // 0: 2 more than the threads
        bool gdiplus = false;  // each decoder thread (and the consumer's own fallback) runs a GDI+ session
    };

    enum class Outcome { Picture, NoPicture, Aborted };

    CBmpPushDecodeAhead(std::vector<std::wstring> files, Options options);
    ~CBmpPushDecodeAhead();
    CBmpPushDecodeAhead(const CBmpPushDecodeAhead &) = delete;
    CBmpPushDecodeAhead &operator=(const CBmpPushDecodeAhead &) = delete;

    // Starts the decoder threads; returns how many started. With none, TakeNext
    // decodes on the consumer's thread.
    int Start();

    // The next position's result, in list order. Picture: *picture is the decoded
    // picture and its block now belongs to the caller (give it back with the block
    // functions' release). NoPicture: the file could not be decoded. Aborted: `abort`
    // (an event, may be null) was signalled while waiting; nothing is taken.
    // `looping` tells whether the consumer will play another pass after this one.
    Outcome TakeNext(HANDLE abort, bool looping, BITMAP *picture);

    int Threads() const { return m_threads; }
    int LookAhead() const;

    // One decoder per processor, at least 1 and at most kMaxThreads.
    static int DefaultThreadCount();
    static constexpr int kMaxThreads = 8;

private:
    struct Job;
    static DWORD WINAPI DecoderThreadProc(LPVOID job);
    Outcome DecodeHere(BITMAP *picture);

    Job *m_job;
    int m_wantedThreads = 0;
    int m_threads = 0;
    std::unique_ptr<GdiplusSession> m_fallbackSession;  // for decoding on the consumer's thread
    std::unique_ptr<ImageFileBuffer> m_fallbackBuffer;
};
