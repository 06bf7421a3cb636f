#include "tools/bmppush/image_inputs.h"

#include <gdiplus.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <system_error>

#include "formats/file_extension.h"
#include "platform/imaging/gdiplus_session.h"
#include "platform/unique_handle.h"
#include "tools/bmppush/console.h"

using namespace qvx;

namespace bmppush {

namespace {

// A folder expands one level: its files (not hidden, not subfolders) whose names
// look like images, in name order; anything else is taken as a file. An input that
// does not exist counts as skipped.
bool ExpandInputs(const std::vector<std::wstring> &inputs, std::vector<std::wstring> *files, int *skipped)
{
    for (const std::wstring &input : inputs) {
        const DWORD attributes = GetFileAttributesW(input.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            Err(L"skipped " + input + L": " + SystemMessage(HRESULT_FROM_WIN32(GetLastError())));
            ++*skipped;
            continue;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            files->push_back(input);
            continue;
        }
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((input + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN))
                    continue;
                if (HasImageExtension(entry.cFileName))
                    found.push_back(input + L"\\" + entry.cFileName);
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        std::sort(found.begin(), found.end());
        if (found.empty())
            Err(L"no image files in folder " + input);
        files->insert(files->end(), found.begin(), found.end());
    }
    return !files->empty();
}

// Width and height of an image file as GDI+ reads it; false if it is not an image.
// The size of a plain, complete uncompressed BMP file read from its headers alone:
// GDI+ under Wine decodes the whole picture just to report its size, which made the
// check of a long list cost as much as playing it. Anything else is left to GDI+.
bool PlainBmpSize(const std::wstring &path, UINT *width, UINT *height)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    BYTE headers[54];
    DWORD read = 0;
    LARGE_INTEGER size = {};
    const bool ok = ReadFile(file.Get(), headers, sizeof(headers), &read, nullptr) && read == sizeof(headers) &&
                    GetFileSizeEx(file.Get(), &size);
    if (!ok || headers[0] != 'B' || headers[1] != 'M')
        return false;
    auto u32 = [&](int at) { return static_cast<DWORD>(headers[at] | headers[at + 1] << 8 | headers[at + 2] << 16 |
                                                       static_cast<DWORD>(headers[at + 3]) << 24); };
    auto u16 = [&](int at) { return static_cast<WORD>(headers[at] | headers[at + 1] << 8); };
    const DWORD pixelOffset = u32(10), infoSize = u32(14), compression = u32(30);
    const LONG w = static_cast<LONG>(u32(18)), h = static_cast<LONG>(u32(22));
    const WORD planes = u16(26), bits = u16(28);
    if (infoSize < 40 || planes != 1 || (bits != 24 && bits != 32) || w <= 0 || w > 32768 || h == 0 ||
        h < -32768 || h > 32768 || (compression != BI_RGB && compression != BI_BITFIELDS))
        return false;
    const LONGLONG rows = h < 0 ? -static_cast<LONGLONG>(h) : h;
    const LONGLONG needed = pixelOffset + ((static_cast<LONGLONG>(w) * bits + 31) / 32) * 4 * rows;
    if (size.QuadPart < needed)
        return false;
    *width = static_cast<UINT>(w);
    *height = static_cast<UINT>(rows);
    return true;
}

// GDI+ starts only for a file that is not a plain BMP: a list of BMPs never waits for it.
bool ImageSize(const std::wstring &path, UINT *width, UINT *height, std::unique_ptr<GdiplusSession> *gdiplus)
{
    if (PlainBmpSize(path, width, height))
        return true;
    if (!*gdiplus)
        gdiplus->reset(new GdiplusSession);
    Gdiplus::GpImage *image = nullptr;
    if (Gdiplus::DllExports::GdipLoadImageFromFile(path.c_str(), &image) != Gdiplus::Ok || !image)
        return false;
    const bool ok = Gdiplus::DllExports::GdipGetImageWidth(image, width) == Gdiplus::Ok &&
                    Gdiplus::DllExports::GdipGetImageHeight(image, height) == Gdiplus::Ok;
    Gdiplus::DllExports::GdipDisposeImage(image);
    return ok;
}

// The frame size and the file that set it, as a check goes down the list.
struct FrameSize {
    UINT width = 0, height = 0;
    std::wstring setBy;  // empty until the first usable image; "--size" when given
};

// Why a file cannot be played at the frame size, or empty if it can (the first usable
// image sets the size).
std::wstring WhySkipped(const std::wstring &file, bool anySize, FrameSize *frame,
                        std::unique_ptr<GdiplusSession> *gdiplus)
{
    UINT w = 0, h = 0;
    if (!ImageSize(file, &w, &h, gdiplus))
        return L"skipped " + file + L": not an image that can be decoded";
    if (frame->setBy.empty()) {
        frame->width = w;
        frame->height = h;
        frame->setBy = file;
    } else if (!anySize && (w != frame->width || h != frame->height)) {
        return L"skipped " + file + L": its size " + std::to_wstring(w) + L"x" + std::to_wstring(h) +
               L" differs from the frame size " + std::to_wstring(frame->width) + L"x" +
               std::to_wstring(frame->height) + L" set by " + frame->setBy;
    }
    return std::wstring();
}

}  // namespace

int CheckImages(const std::vector<std::wstring> &inputs, UINT wantWidth, UINT wantHeight,
                std::vector<std::wstring> *files, UINT *width, UINT *height, int *skipped, bool anySize,
                bool progress)
{
    std::vector<std::wstring> candidates;
    if (!ExpandInputs(inputs, &candidates, skipped)) {
        Err(L"no input files");
        return kExitBadInput;
    }
    FrameSize frame;
    frame.width = wantWidth;
    frame.height = wantHeight;
    if (wantWidth)
        frame.setBy = L"--size";
    std::unique_ptr<GdiplusSession> gdiplus;
    // Large pictures take a while each: a long list says where it is.
    const bool report = progress && candidates.size() > kProgressFiles;
    const std::wstring total = std::to_wstring(candidates.size());
    if (report)
        Err(L"checking " + total + L" pictures");
    double reported = Milliseconds();
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::wstring why = WhySkipped(candidates[i], anySize, &frame, &gdiplus);
        if (!why.empty()) {
            Err(why);
            ++*skipped;
        } else {
            files->push_back(candidates[i]);
        }
        if (report && i + 1 < candidates.size() && Milliseconds() - reported >= 1000) {
            reported = Milliseconds();
            Err(L"checked " + std::to_wstring(i + 1) + L" of " + total + L" pictures");
        }
    }
    if (report)
        Err(L"checked " + total + L" pictures: " + std::to_wstring(files->size()) + L" usable");
    *width = frame.width;
    *height = frame.height;
    if (files->empty()) {
        Err(L"none of the inputs is an image that can be played");
        return kExitBadInput;
    }
    return kExitOk;
}

LazyImageCheck::LazyImageCheck() = default;

LazyImageCheck::~LazyImageCheck()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cancel = true;
    }
    if (m_thread.joinable())
        m_thread.join();
}

int LazyImageCheck::CheckFirst(const std::vector<std::wstring> &inputs)
{
    std::vector<std::wstring> candidates;
    if (!ExpandInputs(inputs, &candidates, &m_skipped)) {
        Err(L"no input files");
        return kExitBadInput;
    }
    FrameSize frame;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::wstring why = WhySkipped(candidates[i], false, &frame, &m_gdiplus);
        if (why.empty()) {
            m_files.assign(candidates.begin() + static_cast<std::ptrdiff_t>(i), candidates.end());
            m_width = frame.width;
            m_height = frame.height;
            return kExitOk;
        }
        Err(why);
        ++m_skipped;
    }
    Err(L"none of the inputs is an image that can be played");
    return kExitBadInput;
}

bool LazyImageCheck::StartRest()
{
    try {
        m_thread = std::thread([this] { CheckRest(); });
        return true;
    } catch (const std::system_error &) {
        CheckRest();
        return false;
    }
}

void LazyImageCheck::CheckRest()
{
    FrameSize frame;
    frame.width = m_width;
    frame.height = m_height;
    frame.setBy = m_files.empty() ? std::wstring() : m_files.front();
    for (size_t i = 1; i < m_files.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_cancel)
                break;
        }
        const std::wstring why = WhySkipped(m_files[i], false, &frame, &m_gdiplus);
        if (!why.empty()) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_messages.push_back(why);
            ++m_unfit;
            ++m_skipped;
        }
    }
    m_gdiplus.reset();  // GDI+ ends on the thread that used it last
    std::lock_guard<std::mutex> lock(m_lock);
    m_done = true;
    m_doneAt = Milliseconds();
    m_doneChanged.notify_all();
}

bool LazyImageCheck::Done()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_done;
}

void LazyImageCheck::WaitDone()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_doneChanged.wait(lock, [this] { return m_done || !m_thread.joinable(); });
}

std::vector<std::wstring> LazyImageCheck::TakeMessages()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::wstring> taken;
    taken.swap(m_messages);
    return taken;
}

size_t LazyImageCheck::Usable()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_files.size() - m_unfit;
}

int LazyImageCheck::Skipped()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_skipped;
}

double LazyImageCheck::DoneAt()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_doneAt;
}

}  // namespace bmppush
