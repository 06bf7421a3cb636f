#pragma once
// The 8-bit gray palette of every gray frame and file: entry i is blue i, green i,
// red i, 0, the byte order of an RGBQUAD. Platform-free.
#include <cstdint>

namespace qvx {

constexpr uint32_t kGrayPaletteEntries = 256;
constexpr uint32_t kGrayPaletteSize = kGrayPaletteEntries * 4;

inline void BuildGrayPalette(uint8_t palette[kGrayPaletteSize])
{
    for (uint32_t i = 0; i < kGrayPaletteEntries; ++i) {
        palette[4 * i] = static_cast<uint8_t>(i);
        palette[4 * i + 1] = static_cast<uint8_t>(i);
        palette[4 * i + 2] = static_cast<uint8_t>(i);
        palette[4 * i + 3] = 0;
    }
}

}  // namespace qvx
