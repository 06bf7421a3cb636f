#pragma once
// Reading numbers from text, as typed into the page's boxes. Platform-free: no Windows headers.
#include <cstdint>

namespace qvx {

namespace number_text_detail {

inline bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Leading white space, an optional sign, then decimal digits up to the first other
// character. A magnitude beyond the type's range saturates at its limit, as wcstol does.
template <typename T>
T ReadSignedText(const wchar_t *text, uint64_t maxPositive)
{
    if (!text)
        return 0;
    while (IsBlank(*text))
        ++text;
    const bool negative = *text == L'-';
    if (*text == L'-' || *text == L'+')
        ++text;
    const uint64_t limit = negative ? maxPositive + 1 : maxPositive;
    uint64_t magnitude = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - L'0');
        if (magnitude > (limit - digit) / 10)
            magnitude = limit;  // saturated; the remaining digits change nothing
        else
            magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<T>(magnitude);
    // -magnitude without overflow, also for the type's minimum.
    return magnitude == 0 ? T(0) : static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
}

}  // namespace number_text_detail

// Text without digits, and null text, read as 0.
inline int32_t ReadInt32Text(const wchar_t *text)
{
    return number_text_detail::ReadSignedText<int32_t>(text, INT32_MAX);
}

inline int64_t ReadInt64Text(const wchar_t *text)
{
    return number_text_detail::ReadSignedText<int64_t>(text, INT64_MAX);
}

}  // namespace qvx
