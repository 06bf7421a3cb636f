#pragma once
// The extension rules for image file names: the page's file list and the tool's
// folder expansion. Platform-free: no Windows headers.
#include <cwchar>

namespace qvx {

// The extension of a path: within its last element (after the last '\' or '/', and
// after a leading drive letter with its colon), from the last '.' to the end. Points
// at the terminating NUL when the element has no '.'; null for null.
inline const wchar_t *FindPathExtension(const wchar_t *path)
{
    if (!path)
        return nullptr;
    const wchar_t *element = path;
    if (((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':')
        element = path + 2;
    const wchar_t *dot = nullptr;
    const wchar_t *p = element;
    for (; *p; ++p) {
        if (*p == L'\\' || *p == L'/')
            dot = nullptr;
        else if (*p == L'.')
            dot = p;
    }
    return dot ? dot : p;
}

// True when the extension is ".bmp", ignoring ASCII case.
inline bool HasBmpExtension(const wchar_t *path)
{
    const wchar_t *ext = FindPathExtension(path);
    if (!ext)
        return false;
    const wchar_t *expected = L".bmp";
    for (; *expected; ++ext, ++expected) {
        const wchar_t c = (*ext >= L'A' && *ext <= L'Z') ? static_cast<wchar_t>(*ext - L'A' + L'a') : *ext;
        if (c != *expected)
            return false;
    }
    return *ext == 0;
}

// True when the extension is one of a picture GDI+ decodes (.bmp .dib .png .jpg
// .jpeg .jpe .gif .tif .tiff), ignoring ASCII case.
inline bool HasImageExtension(const wchar_t *path)
{
    const wchar_t *ext = FindPathExtension(path);
    if (!ext || !*ext)
        return false;
    static const wchar_t *const known[] = {L".bmp", L".dib", L".png", L".jpg", L".jpeg",
                                           L".jpe", L".gif", L".tif", L".tiff"};
    for (const wchar_t *candidate : known) {
        const wchar_t *a = ext;
        const wchar_t *b = candidate;
        for (; *a && *b; ++a, ++b) {
            const wchar_t c = (*a >= L'A' && *a <= L'Z') ? static_cast<wchar_t>(*a - L'A' + L'a') : *a;
            if (c != *b)
                break;
        }
        if (!*a && !*b)
            return true;
    }
    return false;
}

}  // namespace qvx
