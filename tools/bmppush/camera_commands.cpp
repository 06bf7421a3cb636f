// bmppush camera add NAME [--size WxH] [--fps F] [--seconds-per-picture S] [--gray] [--format F] [--fit F]
//                       [--media-foundation]
//                        FILES-OR-FOLDERS...
// bmppush camera list
// bmppush camera remove NAME [--media-foundation]
#include "tools/bmppush/camera_commands.h"

#include <sddl.h>

#include <cstdio>
#include <cwchar>

#include "QvxCameraFeed.h"
#include "media/camera_caps.h"
#include "tools/bmppush/camera_registry.h"
#include "tools/bmppush/help.h"
#include "tools/bmppush/virtual_camera.h"

using namespace qvx;

using bmppush::Err;
using bmppush::Out;

namespace {

// Exit codes, beside bmppush's own 0 to 5.
enum : int {
    kExitOk = 0,
    kExitFailed = 1,         // the registry could not be read or written
    kExitUsage = 2,          // bad command line, bad size or rate
    kExitNotRegistered = 3,  // the camera module is not registered
    kExitNameInUse = 6,
    kExitUnknownCamera = 7,
    kExitNoVirtualCamera = 9,  // --media-foundation where Windows has no MFCreateVirtualCamera
};

int NoVirtualCamera()
{
    Err(L"this Windows cannot register cameras for Media Foundation applications (mfsensorgroup.dll with "
        L"MFCreateVirtualCamera needs Windows 11); nothing was changed");
    return kExitNoVirtualCamera;
}

// A Frame-Server camera's pictures go where LOCAL SERVICE can read them: a folder of
// the camera's own under %ProgramData%, which every account may read.
std::wstring PictureFolder(const std::wstring &id)
{
    wchar_t data[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"ProgramData", data, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    return std::wstring(data) + L"\\Quorvex\\Cameras\\" + id;
}

void RemovePictureFolder(const std::wstring &id)
{
    const std::wstring folder = PictureFolder(id);
    if (folder.empty() || id.empty())
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((folder + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// Copies the pictures into the camera's folder and points the entry at the copies.
// The string SID of the user running the tool: a Frame-Server camera's channel grants
// this user (and LOCAL SERVICE) only.
HRESULT CurrentUserSid(std::wstring *out)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return HRESULT_FROM_WIN32(GetLastError());
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    wchar_t *text = nullptr;
    const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
                    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text);
    const HRESULT hr = ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    CloseHandle(token);
    if (ok) {
        *out = text;
        LocalFree(text);
    }
    return hr;
}

HRESULT CopyPictures(CameraEntry *entry)
{
    const std::wstring folder = PictureFolder(entry->id);
    if (folder.empty())
        return HRESULT_FROM_WIN32(ERROR_ENVVAR_NOT_FOUND);
    std::wstring path;
    for (size_t at = folder.find(L'\\', 3); ; at = folder.find(L'\\', at + 1)) {
        path = folder.substr(0, at);
        CreateDirectoryW(path.c_str(), nullptr);
        if (at == std::wstring::npos)
            break;
    }
    std::vector<std::wstring> copies;
    for (size_t i = 0; i < entry->files.size(); ++i) {
        const std::wstring &file = entry->files[i];
        const size_t dot = file.find_last_of(L".\\");
        const std::wstring extension = dot != std::wstring::npos && file[dot] == L'.' ? file.substr(dot) : L"";
        wchar_t number[16];
        std::swprintf(number, 16, L"%04u", static_cast<unsigned>(i));
        const std::wstring copy = folder + L"\\" + number + extension;
        if (!CopyFileW(file.c_str(), copy.c_str(), FALSE)) {
            const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
            RemovePictureFolder(entry->id);
            return hr;
        }
        copies.push_back(copy);
    }
    entry->files.swap(copies);
    return S_OK;
}

const CameraEntry *FindCamera(const std::vector<CameraEntry> &cameras, const std::wstring &name)
{
    for (const CameraEntry &camera : cameras) {
        if (SameCameraName(camera.name, name))
            return &camera;
    }
    return nullptr;
}

std::wstring FullPath(const std::wstring &path)
{
    const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return path;
    std::vector<wchar_t> full(length + 1, L'\0');
    GetFullPathNameW(path.c_str(), length + 1, full.data(), nullptr);
    return full.data();
}

// The preferred format as a listing shows it: the stored name, else the default.
std::wstring FormatText(const CameraEntry &camera)
{
    if (camera.format.empty())
        return camera.gray ? L"gray8" : L"rgb24";
    return camera.gray ? camera.format + L" (gray)" : camera.format;
}

std::wstring FitText(const CameraEntry &camera)
{
    return camera.fit.empty() ? CameraFitName(FitMode::kLetterbox) : camera.fit;
}

std::wstring RateText(DWORD frameLength)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%g", 10000000.0 / static_cast<double>(frameLength ? frameLength : 1));
    return text;
}

// The pictures as a listing shows them: their count, how long each is shown when
// the camera holds them, and, when some are missing or cannot be opened, which ones
// and how many are left to show.
std::wstring PicturesText(const CameraEntry &camera)
{
    std::wstring text = std::to_wstring(camera.files.size()) + L" picture(s)";
    if (camera.pictureMs) {
        wchar_t seconds[32];
        std::swprintf(seconds, 32, L"%g", camera.pictureMs / 1000.0);
        text += std::wstring(L", ") + seconds + L" s each";
    }
    std::wstring missing, unreadable;
    size_t usable = 0;
    for (const std::wstring &file : camera.files) {
        const DWORD attributes = GetFileAttributesW(file.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            std::wstring &list = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? missing : unreadable;
            list += (list.empty() ? L"" : L", ") + file;
            continue;
        }
        HANDLE handle = attributes & FILE_ATTRIBUTE_DIRECTORY
                            ? INVALID_HANDLE_VALUE
                            : CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            unreadable += (unreadable.empty() ? L"" : L", ") + file;
            continue;
        }
        CloseHandle(handle);
        ++usable;
    }
    if (usable == camera.files.size())
        return text;
    text += L"; " + std::to_wstring(usable) + L" usable";
    if (!missing.empty())
        text += L"; missing: " + missing;
    if (!unreadable.empty())
        text += L"; unreadable: " + unreadable;
    return text;
}

// The camera of that name in the registry view of the other width: S_OK with it in
// *twin, S_FALSE when that view has none, an error when there is no such view or it
// cannot be read. *view is that view's registry.
HRESULT OtherViewTwin(const std::wstring &name, const CameraRegistry **view, CameraEntry *twin)
{
    static const CameraRegistry other(CameraRegistry::OtherView());
    if (!CameraRegistry::OtherView())
        return E_NOTIMPL;
    *view = &other;
    std::vector<CameraEntry> there;
    const HRESULT hr = other.List(&there);
    if (FAILED(hr))
        return hr;
    const CameraEntry *found = FindCamera(there, name);
    if (!found)
        return S_FALSE;
    *twin = *found;
    return S_OK;
}


int Add(int argc, wchar_t **argv)
{
    if (argc < 1) {
        Err(L"camera add needs a name and pictures");
        return bmppush::UsageError(L"camera add");
    }
    CameraEntry entry;
    entry.name = argv[0];
    if (entry.name.empty() || entry.name.find_first_not_of(L" \t") == std::wstring::npos) {
        Err(L"a camera needs a name that is not blank");
        return kExitUsage;
    }
    if (entry.name.size() > kMaxFeedNameLength) {
        Err(L"a camera name holds at most " + std::to_wstring(kMaxFeedNameLength) +
            L" UTF-16 units (this one has " + std::to_wstring(entry.name.size()) +
            L"): a longer one could not carry a live feed");
        return kExitUsage;
    }
    REFERENCE_TIME frameLength = 400000;
    UINT width = 0, height = 0;
    bool mediaFoundation = false;
    std::vector<std::wstring> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--size" && i + 1 < argc) {
            int w = 0, h = 0;
            wchar_t extra = 0;
            if (std::swscanf(argv[++i], L"%dx%d%lc", &w, &h, &extra) != 2 || w < 1 || h < 1 || w > 8192 ||
                h > 8192) {
                Err(L"--size takes WIDTHxHEIGHT from 1x1 to 8192x8192, e.g. 640x480");
                return kExitUsage;
            }
            width = static_cast<UINT>(w);
            height = static_cast<UINT>(h);
        } else if (arg == L"--fps" && i + 1 < argc) {
            // A camera's frame interval is stored as 32 bits of 100-ns units.
            if (!bmppush::ParseFps(argv[++i], &frameLength) || frameLength > 0xFFFFFFFFLL) {
                Err(L"--fps takes a rate from 0.01 to 10000000, e.g. 25 or 29.97");
                return kExitUsage;
            }
        } else if (arg == L"--seconds-per-picture" && i + 1 < argc) {
            if (!bmppush::ParseSecondsPerPicture(argv[++i], &entry.pictureMs)) {
                Err(L"--seconds-per-picture takes 0.01 to 86400 seconds, e.g. 5 or 0.5");
                return kExitUsage;
            }
        } else if (arg == L"--gray") {
            entry.gray = true;
        } else if (arg == L"--format" && i + 1 < argc) {
            CameraFormat format;
            if (!ParseCameraFormat(argv[++i], &format)) {
                Err(L"--format takes yuy2, nv12, i420, rgb24 or rgb32");
                return kExitUsage;
            }
            entry.format = CameraFormatName(format);
        } else if (arg == L"--fit" && i + 1 < argc) {
            FitMode fit;
            if (!ParseCameraFit(argv[++i], &fit)) {
                Err(L"--fit takes letterbox, crop or stretch");
                return kExitUsage;
            }
            entry.fit = CameraFitName(fit);
        } else if (arg == L"--media-foundation") {
            mediaFoundation = true;
        } else if (arg.size() > 1 && arg[0] == L'-') {
            Err(L"unknown option " + arg);
            return bmppush::UsageError(L"camera add");
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        Err(L"camera add needs pictures: files or folders");
        return bmppush::UsageError(L"camera add");
    }

    VirtualCameraApi virtualCamera;
    if (mediaFoundation && !virtualCamera.Load())
        return NoVirtualCamera();
    CameraRegistry registry;
    std::vector<CameraEntry> cameras;
    HRESULT hr = registry.List(&cameras);
    if (FAILED(hr)) {
        Err(L"cannot read the video input devices: " + bmppush::SystemMessage(hr));
        return kExitFailed;
    }
    if (FindCamera(cameras, entry.name)) {
        Err(L"a camera named \"" + entry.name + L"\" exists already; remove it first or choose another name");
        return kExitNameInUse;
    }
    if (!registry.ClassRegistered()) {
        Err(L"the camera module is not registered: run regsvr32 QVX_BMPPushCam.ax first");
        return kExitNotRegistered;
    }

    std::vector<std::wstring> files;
    int skipped = 0;
    // Pictures of another size than the camera's are scaled to it, so all are kept.
    const int checked = bmppush::CheckImages(inputs, width, height, &files, &width, &height, &skipped, true, true);
    if (checked != kExitOk)
        return checked;
    for (const std::wstring &file : files)
        entry.files.push_back(FullPath(file));
    entry.width = width;
    entry.height = height;
    entry.frameLength = static_cast<DWORD>(frameLength);
    if (entry.fit.empty())
        entry.fit = CameraFitName(FitMode::kLetterbox);
    if (mediaFoundation) {
        // The entry's id is fixed first: it names the pictures' folder.
        GUID guid;
        wchar_t text[40] = {};
        hr = CoCreateGuid(&guid);
        if (SUCCEEDED(hr) && StringFromGUID2(guid, text, 40))
            entry.id = text;
        if (SUCCEEDED(hr))
            hr = CurrentUserSid(&entry.frameServerUser);
        if (SUCCEEDED(hr))
            hr = CopyPictures(&entry);
        if (FAILED(hr)) {
            Err(L"cannot copy the pictures where the Frame Server can read them: " + bmppush::SystemMessage(hr));
            return kExitFailed;
        }
    }
    hr = registry.Add(&entry);
    if (FAILED(hr)) {
        if (mediaFoundation)
            RemovePictureFolder(entry.id);
        Err(L"cannot write the camera's device entry: " + bmppush::SystemMessage(hr));
        return kExitFailed;
    }
    if (mediaFoundation && FAILED(hr = virtualCamera.Add(entry.name, entry.mediaSource))) {
        registry.Remove(entry.id);
        RemovePictureFolder(entry.id);
        Err(L"the Frame Server refused the camera: " + bmppush::SystemMessage(hr) + L"; nothing was kept");
        return kExitFailed;
    }
    // The same entry for hosts of the other width, which read the other registry
    // view; each width opens it through its own registered camera module.
    CameraEntry twin;
    const CameraRegistry *otherView = nullptr;
    if (OtherViewTwin(entry.name, &otherView, &twin) == S_FALSE) {
        CameraEntry copy = entry;
        hr = otherView->Add(&copy);
        if (FAILED(hr))
            Err(L"warning: hosts of the other width will not see the camera: " + bmppush::SystemMessage(hr));
    }
    Out(L"added camera \"" + entry.name + L"\": " + std::to_wstring(width) + L"x" + std::to_wstring(height) + L", " +
        RateText(entry.frameLength) + L" fps, " + FormatText(entry) + L", " + FitText(entry) + L", " +
        PicturesText(entry) +
        (skipped ? L"; " + std::to_wstring(skipped) + L" input(s) skipped" : L""));
    return kExitOk;
}

int List()
{
    std::vector<CameraEntry> cameras;
    const HRESULT hr = CameraRegistry().List(&cameras);
    if (FAILED(hr)) {
        Err(L"cannot read the video input devices: " + bmppush::SystemMessage(hr));
        return kExitFailed;
    }
    for (const CameraEntry &camera : cameras) {
        Out(camera.name + L"\t" + std::to_wstring(camera.width) + L"x" + std::to_wstring(camera.height) + L"\t" +
            RateText(camera.frameLength) + L" fps\t" + FormatText(camera) + L"\t" + FitText(camera) + L"\t" +
            PicturesText(camera) +
            (camera.mediaSource.empty() ? L"" : L"\t" + camera.mediaSource));
    }
    return kExitOk;
}

// The hosts that have the camera open, read from its live-feed channel: this tool is
// its producer only for the query. -1 when another producer feeds it (then the count
// is not ours to read).
int HostsWithCameraOpen(const std::wstring &name)
{
    qvx::CameraFeed feed;
    const HRESULT hr = feed.Open(name.c_str(), 0);
    if (hr == QVX_E_CAMERA_BUSY)
        return -1;
    return SUCCEEDED(hr) ? feed.HostCount() : 0;
}

int Remove(const std::wstring &name, bool mediaFoundation)
{
    VirtualCameraApi virtualCamera;
    if (mediaFoundation && !virtualCamera.Load())
        return NoVirtualCamera();
    CameraRegistry registry;
    std::vector<CameraEntry> cameras;
    HRESULT hr = registry.List(&cameras);
    if (FAILED(hr)) {
        Err(L"cannot read the video input devices: " + bmppush::SystemMessage(hr));
        return kExitFailed;
    }
    const CameraEntry *camera = FindCamera(cameras, name);
    if (!camera) {
        Err(L"there is no camera named \"" + name + L"\" (bmppush camera list shows them)");
        return kExitUnknownCamera;
    }
    if (mediaFoundation && FAILED(hr = virtualCamera.Remove(camera->name, camera->mediaSource))) {
        Err(L"the Frame Server did not remove the camera: " + bmppush::SystemMessage(hr) + L"; nothing was changed");
        return kExitFailed;
    }
    hr = registry.Remove(camera->id);
    if (FAILED(hr)) {
        Err(L"cannot remove the camera's device entry: " + bmppush::SystemMessage(hr));
        return kExitFailed;
    }
    RemovePictureFolder(camera->id);
    CameraEntry twin;
    const CameraRegistry *otherView = nullptr;
    if (OtherViewTwin(name, &otherView, &twin) == S_OK)
        otherView->Remove(twin.id);
    Out(L"removed camera \"" + camera->name + L"\"");
    // New hosts no longer find it; those that have it open keep it until they close it.
    const int hosts = HostsWithCameraOpen(camera->name);
    if (hosts > 0)
        Out(std::to_wstring(hosts) + L" host(s) still have it open: they keep the camera, showing what they showed, "
            L"until they close it");
    else if (hosts < 0)
        Out(L"a live feed still sends to it: the hosts that have it open keep the camera until they close it");
    return kExitOk;
}

}  // namespace

int CameraMain(int argc, wchar_t **argv)
{
    if (argc < 1) {
        Err(L"camera needs a command: add, list, remove or push");
        return bmppush::UsageError(L"camera");
    }
    const std::wstring command = argv[0];
    if (command == L"add")
        return Add(argc - 1, argv + 1);
    if (command == L"list") {
        if (argc == 1)
            return List();
        Err(L"camera list takes no arguments");
        return bmppush::UsageError(L"camera list");
    }
    if (command == L"remove") {
        if (argc == 2)
            return Remove(argv[1], false);
        if (argc == 3 && std::wstring(argv[2]) == L"--media-foundation")
            return Remove(argv[1], true);
        Err(L"camera remove takes one name (quote a name with spaces) and optionally --media-foundation");
        return bmppush::UsageError(L"camera remove");
    }
    Err(L"unknown camera command " + command + L": add, list, remove or push");
    return bmppush::UsageError(L"camera");
}
