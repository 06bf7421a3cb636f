#pragma once
// What every bmppush command shares: its exit codes, console output, error text,
// run timing and the parsing of common options.
#include <windows.h>
#include <strmif.h>

#include <cstdio>
#include <string>

#include "hostkit/stopwatch.h"

namespace bmppush {

// Exit codes of play, push, snapshot and which (the camera commands add theirs from 6).
enum : int {
    kExitOk = 0,
    kExitFailed = 1,         // the graph or the filter failed while running
    kExitUsage = 2,          // bad command line, no input
    kExitNotRegistered = 3,  // the filter's class is not registered
    kExitBadInput = 4,       // no usable image among the inputs, or an input that is not an image
    kExitBadOutput = 5,      // the output cannot be written
};

// Console text as UTF-8 bytes: the C runtime's wide output garbles non-ASCII names.
void Print(FILE *stream, const std::wstring &text);
void Out(const std::wstring &text);  // a line on stdout
void Err(const std::wstring &text);  // "bmppush: " and a line on stderr
std::wstring Hex(HRESULT hr);  // 0x8004020B
std::wstring SystemMessage(HRESULT hr);

// Run times for --timing, in milliseconds on one clock; a negative time was never reached.
struct RunTiming {
    double start = -1;       // the command began its work
    double checked = -1;     // the inputs were checked (play: up to the first usable one)
    double created = -1;     // the filter was created and configured
    double managerMs = -1;   // of the graph's building, creating the graph manager (loading quartz)
    double checkDone = -1;   // play: the check of the other inputs, done while the graph ran, ended
    double run = -1;         // IMediaControl::Run was called
    double firstFrame = -1;  // the first frame was filled
    double lastFrame = -1;   // the frame count last grew
    double end = -1;         // the stream ended (EC_COMPLETE)
    double stopped = -1;     // IMediaControl::Stop returned
    LONGLONG frames = 0;

    void Print() const;
};

bool ParseLongLong(const wchar_t *text, long long minimum, long long *value);
// A rate from 0.01 to 10 000 000 frames per second, as a frame length in 100-ns units.
bool ParseFps(const wchar_t *text, REFERENCE_TIME *frameLength);
// --seconds-per-picture: 0.01 to 86400 seconds, as whole milliseconds (at least 10).
bool ParseSecondsPerPicture(const wchar_t *text, DWORD *milliseconds);
// -o FILE, --output FILE or --null at argv[*i]; false if argv[*i] is none of them.
bool ParseOutput(int argc, wchar_t **argv, int *i, std::wstring *output, bool *null);

}  // namespace bmppush
