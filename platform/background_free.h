#pragma once
// Memory given back off the caller's path. Under Wine, giving back tens of megabytes
// of touched memory (an munmap) waits for the other threads' page faults and flushes
// the TLBs of every processor the process runs on: 10-30 ms while decoders run, which
// a Stop must not wait for. Starting a thread costs the same there (its stack is
// mapped), so a releaser thread is started ahead, when a run starts, and kept while
// anyone holds a reservation.
//
// Threads: any thread may call any function; one leaf lock guards the queue. The
// releaser frees what is queued, in the order it comes, and ends once the queue is
// empty and nobody holds a reservation; it holds a module reference and ends with
// FreeLibraryAndExitThread. FreeInBackground without a releaser starts one; when no
// thread can be had, the memory is freed at once on the caller's thread.
namespace background_free {

enum class Kind { kVirtual, kHeap };  // VirtualAlloc'd (released whole), or the process heap

void FreeInBackground(void *memory, Kind kind);

// Keeps a releaser ready (starting one if none runs) until the matching Unreserve.
void Reserve();
void Unreserve();

// For tests: waits (at most timeoutMs) until the releaser has ended.
bool WaitUntilIdle(unsigned long timeoutMs);

}  // namespace background_free
