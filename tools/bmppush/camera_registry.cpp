#include "tools/bmppush/camera_registry.h"

#include <objbase.h>

#include "QvxBmpPushCam.h"
#include "hostkit/registry_key.h"
#include "platform/fold_case.h"

namespace {

const wchar_t kInstanceKey[] = L"CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\\Instance";

std::wstring GuidText(const GUID &guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

bool ReadText(HKEY key, LPCWSTR name, std::wstring *out)
{
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text.data()), &bytes) != ERROR_SUCCESS)
        return false;
    out->assign(text.data());
    return true;
}

DWORD ReadNumber(HKEY key, LPCWSTR name)
{
    DWORD type = 0, value = 0, bytes = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return value;
}

LONG WriteText(HKEY key, LPCWSTR name, const std::wstring &value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LONG WriteNumber(HKEY key, LPCWSTR name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

// The media source's class key, in HKLM so that the Frame Server (LOCAL SERVICE,
// which reads no user's classes) finds it.
std::wstring SourceClassKey(const std::wstring &clsid)
{
    return L"Software\\Classes\\CLSID\\" + clsid;
}

}  // namespace

bool SameCameraName(const std::wstring &a, const std::wstring &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (qvx::FoldCaseUnit(static_cast<uint16_t>(a[i])) != qvx::FoldCaseUnit(static_cast<uint16_t>(b[i])))
            return false;
    }
    return true;
}

HRESULT CameraRegistry::Find(const std::wstring &name, CameraEntry *camera) const
{
    std::vector<CameraEntry> cameras;
    const HRESULT hr = List(&cameras);
    if (FAILED(hr))
        return hr;
    for (const CameraEntry &entry : cameras) {
        if (SameCameraName(entry.name, name)) {
            *camera = entry;
            return S_OK;
        }
    }
    return S_FALSE;
}

bool CameraRegistry::ClassRegistered() const
{
    RegistryKey key;
    return key.Open(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidText(CLSID_BmpPushCamera) + L"\\InprocServer32",
                    KEY_READ | m_view) == ERROR_SUCCESS;
}

HRESULT CameraRegistry::List(std::vector<CameraEntry> *cameras) const
{
    cameras->clear();
    RegistryKey instances;
    const LONG err = instances.Open(HKEY_CLASSES_ROOT, kInstanceKey, KEY_READ | m_view);
    if (err == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (err != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(err);
    const std::wstring ours = GuidText(CLSID_BmpPushCamera);
    for (DWORD index = 0;; ++index) {
        wchar_t id[256];
        DWORD length = 256;
        const LONG next = RegEnumKeyExW(instances.Get(), index, id, &length, nullptr, nullptr, nullptr, nullptr);
        if (next == ERROR_NO_MORE_ITEMS)
            break;
        if (next != ERROR_SUCCESS)
            continue;
        RegistryKey device;
        std::wstring clsid;
        if (device.Open(instances.Get(), id, KEY_READ | m_view) != ERROR_SUCCESS ||
            !ReadText(device.Get(), L"CLSID", &clsid) || CompareStringOrdinal(clsid.c_str(), -1, ours.c_str(), -1, TRUE) != CSTR_EQUAL)
            continue;
        CameraEntry entry;
        entry.id = id;
        ReadText(device.Get(), L"FriendlyName", &entry.name);
        entry.width = ReadNumber(device.Get(), BPS_CAMERA_VALUE_WIDTH);
        entry.height = ReadNumber(device.Get(), BPS_CAMERA_VALUE_HEIGHT);
        entry.frameLength = ReadNumber(device.Get(), BPS_CAMERA_VALUE_FRAME_LENGTH);
        entry.gray = ReadNumber(device.Get(), BPS_CAMERA_VALUE_GRAY) != 0;
        ReadText(device.Get(), BPS_CAMERA_VALUE_FORMAT, &entry.format);
        ReadText(device.Get(), BPS_CAMERA_VALUE_FIT, &entry.fit);
        entry.pictureMs = ReadNumber(device.Get(), BPS_CAMERA_VALUE_PICTURE_LENGTH);
        ReadText(device.Get(), BPS_CAMERA_VALUE_MEDIA_SOURCE, &entry.mediaSource);
        ReadText(device.Get(), BPS_CAMERA_VALUE_FRAME_SERVER_USER, &entry.frameServerUser);
        std::wstring files;
        ReadText(device.Get(), BPS_CAMERA_VALUE_FILES, &files);
        for (size_t begin = 0; begin < files.size();) {
            size_t end = files.find(BPS_CAMERA_FILE_SEPARATOR, begin);
            if (end == std::wstring::npos)
                end = files.size();
            if (end > begin)
                entry.files.push_back(files.substr(begin, end - begin));
            begin = end + 1;
        }
        cameras->push_back(std::move(entry));
    }
    return S_OK;
}

HRESULT CameraRegistry::Add(CameraEntry *entry) const
{
    if (entry->id.empty()) {
        GUID guid;
        const HRESULT hr = CoCreateGuid(&guid);
        if (FAILED(hr))
            return hr;
        entry->id = GuidText(guid);
    }
    if (entry->mediaSource.empty()) {
        GUID guid;
        const HRESULT hr = CoCreateGuid(&guid);
        if (FAILED(hr))
            return hr;
        entry->mediaSource = GuidText(guid);
    }
    // The media source is served by the camera module of this view.
    std::wstring module;
    {
        RegistryKey server;
        if (server.Open(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidText(CLSID_BmpPushCamera) + L"\\InprocServer32",
                        KEY_READ | m_view) != ERROR_SUCCESS ||
            !ReadText(server.Get(), nullptr, &module))
            return REGDB_E_CLASSNOTREG;
    }
    std::wstring files;
    for (const std::wstring &file : entry->files) {
        if (!files.empty())
            files += BPS_CAMERA_FILE_SEPARATOR;
        files += file;
    }
    RegistryKey device;
    LONG err = device.Create(HKEY_CLASSES_ROOT, std::wstring(kInstanceKey) + L"\\" + entry->id, KEY_WRITE | m_view);
    if (err == ERROR_SUCCESS)
        err = WriteText(device.Get(), L"CLSID", GuidText(CLSID_BmpPushCamera));
    if (err == ERROR_SUCCESS)
        err = WriteText(device.Get(), L"FriendlyName", entry->name);
    if (err == ERROR_SUCCESS)
        err = WriteNumber(device.Get(), BPS_CAMERA_VALUE_WIDTH, entry->width);
    if (err == ERROR_SUCCESS)
        err = WriteNumber(device.Get(), BPS_CAMERA_VALUE_HEIGHT, entry->height);
    if (err == ERROR_SUCCESS)
        err = WriteNumber(device.Get(), BPS_CAMERA_VALUE_FRAME_LENGTH, entry->frameLength);
    if (err == ERROR_SUCCESS)
        err = WriteNumber(device.Get(), BPS_CAMERA_VALUE_GRAY, entry->gray ? 1 : 0);
    // A camera without a preferred format keeps the default one, gray or RGB.
    if (err == ERROR_SUCCESS && !entry->format.empty())
        err = WriteText(device.Get(), BPS_CAMERA_VALUE_FORMAT, entry->format);
    if (err == ERROR_SUCCESS && !entry->fit.empty())
        err = WriteText(device.Get(), BPS_CAMERA_VALUE_FIT, entry->fit);
    if (err == ERROR_SUCCESS && entry->pictureMs)
        err = WriteNumber(device.Get(), BPS_CAMERA_VALUE_PICTURE_LENGTH, entry->pictureMs);
    if (err == ERROR_SUCCESS)
        err = WriteText(device.Get(), BPS_CAMERA_VALUE_FILES, files);
    if (err == ERROR_SUCCESS)
        err = WriteText(device.Get(), BPS_CAMERA_VALUE_MEDIA_SOURCE, entry->mediaSource);
    if (err == ERROR_SUCCESS && !entry->frameServerUser.empty())
        err = WriteText(device.Get(), BPS_CAMERA_VALUE_FRAME_SERVER_USER, entry->frameServerUser);
    RegistryKey sourceClass, server;
    if (err == ERROR_SUCCESS)
        err = sourceClass.Create(HKEY_LOCAL_MACHINE, SourceClassKey(entry->mediaSource), KEY_WRITE | m_view);
    if (err == ERROR_SUCCESS)
        err = WriteText(sourceClass.Get(), nullptr, entry->name);
    if (err == ERROR_SUCCESS)
        err = WriteText(sourceClass.Get(), BPS_CAMERA_CLASS_VALUE_DEVICE, entry->id);
    if (err == ERROR_SUCCESS)
        err = server.Create(sourceClass.Get(), L"InprocServer32", KEY_WRITE | m_view);
    if (err == ERROR_SUCCESS)
        err = WriteText(server.Get(), nullptr, module);
    if (err == ERROR_SUCCESS)
        err = WriteText(server.Get(), L"ThreadingModel", L"Both");
    if (err != ERROR_SUCCESS) {
        // A half-written entry would list a camera that cannot open.
        server.Reset();
        sourceClass.Reset();
        Remove(entry->id);
        return HRESULT_FROM_WIN32(err);
    }
    return S_OK;
}

HRESULT CameraRegistry::Remove(const std::wstring &id) const
{
    RegistryKey instances;
    LONG err = instances.Open(HKEY_CLASSES_ROOT, kInstanceKey, KEY_READ | KEY_WRITE | m_view);
    std::wstring mediaSource;
    {
        RegistryKey device;
        if (err == ERROR_SUCCESS && device.Open(instances.Get(), id, KEY_READ | m_view) == ERROR_SUCCESS &&
            ReadText(device.Get(), BPS_CAMERA_VALUE_MEDIA_SOURCE, &mediaSource) && !mediaSource.empty() &&
            mediaSource.find(L'\\') == std::wstring::npos) {
            // Only a class key that names this entry is ours to delete.
            RegistryKey sourceClass;
            std::wstring named;
            if (sourceClass.Open(HKEY_LOCAL_MACHINE, SourceClassKey(mediaSource), KEY_READ | m_view) == ERROR_SUCCESS &&
                ReadText(sourceClass.Get(), BPS_CAMERA_CLASS_VALUE_DEVICE, &named) &&
                CompareStringOrdinal(named.c_str(), -1, id.c_str(), -1, TRUE) == CSTR_EQUAL) {
                sourceClass.Reset();
                RegistryKey classes;
                if (classes.Open(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", KEY_READ | KEY_WRITE | m_view) ==
                    ERROR_SUCCESS) {
                    RegistryKey sourceKey;
                    if (sourceKey.Open(classes.Get(), mediaSource, KEY_READ | KEY_WRITE | m_view) == ERROR_SUCCESS) {
                        RegDeleteKeyExW(sourceKey.Get(), L"InprocServer32", m_view, 0);
                        sourceKey.Reset();
                    }
                    RegDeleteKeyExW(classes.Get(), mediaSource.c_str(), m_view, 0);
                }
            }
        }
    }
    if (err == ERROR_SUCCESS)
        err = RegDeleteKeyExW(instances.Get(), id.c_str(), m_view, 0);  // a device entry has no subkeys
    return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(err);
}

REGSAM CameraRegistry::OtherView()
{
    // A 64-bit process, or a 32-bit one on 64-bit Windows, has a second view whose
    // hosts (of the other width) look for cameras there.
    if (sizeof(void *) == 8)
        return KEY_WOW64_32KEY;
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64)
        return KEY_WOW64_64KEY;
    return 0;
}
