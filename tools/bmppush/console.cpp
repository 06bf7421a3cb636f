#include "tools/bmppush/console.h"

#include <cerrno>
#include <cwchar>

namespace bmppush {

namespace {

std::string Utf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

}  // namespace

std::wstring Hex(HRESULT hr)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

void Print(FILE *stream, const std::wstring &text)
{
    const std::string bytes = Utf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

void Out(const std::wstring &text) { Print(stdout, text + L"\n"); }
void Err(const std::wstring &text) { Print(stderr, L"bmppush: " + text + L"\n"); }

std::wstring SystemMessage(HRESULT hr)
{
    wchar_t *message = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    std::wstring text = message ? message : L"";
    if (message)
        LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text.empty() ? Hex(hr) : text + L" (" + Hex(hr) + L")";
}

void RunTiming::Print() const
{
    const double span = lastFrame - firstFrame;
    const double fps = frames > 1 && span > 0 ? static_cast<double>(frames - 1) * 1000.0 / span : 0.0;
    wchar_t line[320];
    std::swprintf(line, 320,
                  L"timing: frames=%lld total_ms=%.1f run_ms=%.1f first_ms=%.1f span_ms=%.1f fps=%.2f stop_ms=%.1f "
                  L"check_ms=%.1f filter_ms=%.1f graph_ms=%.1f manager_ms=%.1f before_run_ms=%.1f check_done_ms=%.1f",
                  static_cast<long long>(frames), Milliseconds() - start, end - run, firstFrame - run, span, fps,
                  stopped - end, checked >= 0 ? checked - start : -1.0, created >= 0 ? created - checked : -1.0,
                  created >= 0 ? run - created : -1.0, managerMs, run - start, checkDone >= 0 ? checkDone - start : -1.0);
    Out(line);
}

bool ParseLongLong(const wchar_t *text, long long minimum, long long *value)
{
    wchar_t *end = nullptr;
    errno = 0;
    const long long parsed = std::wcstoll(text, &end, 10);
    if (errno || !end || *end || end == text || parsed < minimum)
        return false;
    *value = parsed;
    return true;
}

bool ParseFps(const wchar_t *text, REFERENCE_TIME *frameLength)
{
    wchar_t *end = nullptr;
    const double fps = std::wcstod(text, &end);
    if (!end || *end || end == text || !(fps >= 0.01 && fps <= 10000000.0))
        return false;
    *frameLength = static_cast<REFERENCE_TIME>(10000000.0 / fps + 0.5);
    return *frameLength > 0;
}

bool ParseSecondsPerPicture(const wchar_t *text, DWORD *milliseconds)
{
    wchar_t *end = nullptr;
    const double seconds = std::wcstod(text, &end);
    if (!end || *end || end == text || !(seconds >= 0.01 && seconds <= 86400.0))
        return false;
    *milliseconds = static_cast<DWORD>(seconds * 1000.0 + 0.5);
    return true;
}

bool ParseOutput(int argc, wchar_t **argv, int *i, std::wstring *output, bool *null)
{
    const std::wstring arg = argv[*i];
    if (arg == L"-o" || arg == L"--output") {
        if (*i + 1 >= argc)
            return false;
        *output = argv[++*i];
        return true;
    }
    if (arg == L"--null") {
        *null = true;
        return true;
    }
    return false;
}

}  // namespace bmppush
