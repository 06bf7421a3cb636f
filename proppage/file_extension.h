#pragma once
// The extension rule for the page's file list. Platform-free: no Windows headers.
#include <cwchar>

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
