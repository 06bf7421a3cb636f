#pragma once
// The inputs of play and camera add: files and folders expanded and every image
// checked before the filter sees it.
#include <windows.h>

#include <string>
#include <vector>

namespace bmppush {

// Expands the inputs (a folder one level: its files named as images, not hidden, in
// name order; anything else is taken as a file) and checks every file, so the user
// hears why one is left out (the filter itself skips such files silently). The frame
// size is the first usable image's unless wantWidth x wantHeight is given; anySize
// keeps images of another size (a camera scales them). Returns an exit code.
int CheckImages(const std::vector<std::wstring> &inputs, UINT wantWidth, UINT wantHeight,
                std::vector<std::wstring> *files, UINT *width, UINT *height, int *skipped, bool anySize = false);

}  // namespace bmppush
