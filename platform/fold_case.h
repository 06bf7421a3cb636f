#pragma once
// The one rule for case-blind names (camera names in the tool, the device list and the
// live feed's object names): each UTF-16 unit's simple lower case by the system's
// invariant table, so "KÄMERA" and "kämera" are one camera. ASCII folds without a
// system call, so the objects of an ASCII name keep the names they always had.
#include <windows.h>

#include <cstdint>

namespace qvx {

inline uint16_t FoldCaseUnit(uint16_t unit)
{
    if (unit < 0x80)
        return unit >= 'A' && unit <= 'Z' ? static_cast<uint16_t>(unit + ('a' - 'A')) : unit;
    const wchar_t in = static_cast<wchar_t>(unit);
    wchar_t out = in;
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1)
        return unit;
    return static_cast<uint16_t>(out);
}

}  // namespace qvx
