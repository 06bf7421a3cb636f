#pragma once
// bmppush camera add | list | remove: named cameras in the video input device
// category. Shares bmppush's input checks through the bmppush namespace below.
#include <windows.h>
#include <strmif.h>

#include <string>
#include <vector>

// argv holds the words after "camera".
int CameraMain(int argc, wchar_t **argv);

namespace bmppush {
void Out(const std::wstring &text);
void Err(const std::wstring &text);
std::wstring SystemMessage(HRESULT hr);
bool ParseFps(const wchar_t *text, REFERENCE_TIME *frameLength);
// bmppush's expansion of files and folders and its check of every image; a
// frame size of 0 x 0 is the first usable image's; anySize keeps images of another
// size than the frame's. Returns bmppush's exit code.
int CheckImages(const std::vector<std::wstring> &inputs, UINT wantWidth, UINT wantHeight,
                std::vector<std::wstring> *files, UINT *width, UINT *height, int *skipped, bool anySize = false);
}  // namespace bmppush
