#include "camera/camera_settings.h"

#include <objbase.h>
#include <sddl.h>

#include <new>

#include "QvxBmpPushCam.h"
#include "media/image_size.h"

using namespace qvx;

namespace {

// Reads one value of the bag as the given type; false if it is missing or does
// not convert.
bool ReadValue(IPropertyBag *bag, LPCWSTR name, VARTYPE type, VARIANT *value)
{
    VariantInit(value);
    if (FAILED(bag->Read(name, value, nullptr)))
        return false;
    if (value->vt != type && FAILED(VariantChangeType(value, value, 0, type))) {
        VariantClear(value);
        return false;
    }
    return true;
}

bool ReadLong(IPropertyBag *bag, LPCWSTR name, LONG *out)
{
    VARIANT value;
    if (!ReadValue(bag, name, VT_I4, &value))
        return false;
    *out = value.lVal;
    return true;
}

bool ReadText(IPropertyBag *bag, LPCWSTR name, std::wstring *out)
{
    VARIANT value;
    if (!ReadValue(bag, name, VT_BSTR, &value))
        return false;
    out->assign(value.bstrVal ? value.bstrVal : L"", value.bstrVal ? SysStringLen(value.bstrVal) : 0);
    VariantClear(&value);
    return true;
}

// A device entry's key as a property bag: REG_SZ values read as BSTR, REG_DWORD as
// VT_I4. It lives on its reader's stack.
class RegistryBag : public IPropertyBag {
public:
    explicit RegistryBag(HKEY key) : m_key(key) {}
    virtual ~RegistryBag() = default;
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
            *ppv = static_cast<IPropertyBag *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT *value, IErrorLog *) override
    {
        DWORD type = 0, bytes = 0;
        if (RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
            return E_INVALIDARG;
        if (type == REG_DWORD) {
            DWORD number = 0;
            bytes = sizeof(number);
            if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE *>(&number), &bytes) !=
                    ERROR_SUCCESS || type != REG_DWORD)
                return E_INVALIDARG;
            value->vt = VT_I4;
            value->lVal = static_cast<LONG>(number);
            return S_OK;
        }
        if (type != REG_SZ || bytes > (1u << 20))
            return E_INVALIDARG;
        std::wstring text;
        try {
            text.assign(bytes / sizeof(wchar_t) + 1, L'\0');
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE *>(&text[0]), &bytes) !=
                ERROR_SUCCESS || type != REG_SZ)
            return E_INVALIDARG;
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(text.c_str());
        return value->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT *) override { return E_NOTIMPL; }

private:
    HKEY m_key;
};

class KeyHolder {
public:
    ~KeyHolder()
    {
        if (key)
            RegCloseKey(key);
    }
    HKEY key = nullptr;
};

bool ReadKeyText(HKEY key, LPCWSTR name, std::wstring *out)
{
    RegistryBag bag(key);
    return ReadText(&bag, name, out);
}

}  // namespace

CameraOwn CameraSettings::Own() const
{
    const CameraFormat own = hasPreferred ? preferred : CameraDefaultFormat(gray);
    return {width, height, frameLength, own, gray};
}

HRESULT ReadCameraSettings(IPropertyBag *bag, CameraSettings *settings)
{
    if (!bag || !settings)
        return E_POINTER;
    CameraSettings read;
    LONG gray = 0;
    std::wstring files;
    ReadText(bag, L"FriendlyName", &read.name);
    if (!ReadLong(bag, BPS_CAMERA_VALUE_WIDTH, &read.width) || !ReadLong(bag, BPS_CAMERA_VALUE_HEIGHT, &read.height) ||
        !ReadLong(bag, BPS_CAMERA_VALUE_FRAME_LENGTH, &read.frameLength) ||
        !ReadText(bag, BPS_CAMERA_VALUE_FILES, &files))
        return E_INVALIDARG;
    ReadLong(bag, BPS_CAMERA_VALUE_GRAY, &gray);
    ReadText(bag, BPS_CAMERA_VALUE_FRAME_SERVER_USER, &read.frameServerUser);
    read.gray = gray != 0;
    // Optional, a REG_DWORD of milliseconds: read as 32 unsigned bits.
    LONG pictureMs = 0;
    if (ReadLong(bag, BPS_CAMERA_VALUE_PICTURE_LENGTH, &pictureMs))
        read.pictureLength = static_cast<int64_t>(static_cast<uint32_t>(pictureMs)) * 10000;
    // Format and fit are optional; a value we do not know is refused, not guessed at.
    std::wstring formatName, fitName;
    read.hasPreferred = ReadText(bag, BPS_CAMERA_VALUE_FORMAT, &formatName);
    if ((read.hasPreferred && !ParseCameraFormat(formatName.c_str(), &read.preferred)) ||
        (ReadText(bag, BPS_CAMERA_VALUE_FIT, &fitName) && !ParseCameraFit(fitName.c_str(), &read.fit)))
        return E_INVALIDARG;
    // Cameras offer bottom-up frames only, so a height is positive.
    if (read.width <= 0 || read.height <= 0 || !IsUsableFrameSize(read.width, read.height, 24) ||
        read.frameLength <= 0)
        return E_INVALIDARG;
    try {
        for (size_t begin = 0; begin <= files.size();) {
            size_t end = files.find(BPS_CAMERA_FILE_SEPARATOR, begin);
            if (end == std::wstring::npos)
                end = files.size();
            if (end > begin)
                read.files.push_back(files.substr(begin, end - begin));
            begin = end + 1;
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    if (read.files.empty())
        return E_INVALIDARG;
    *settings = std::move(read);
    return S_OK;
}

HRESULT ReadCameraSettings(HKEY entry, CameraSettings *settings)
{
    RegistryBag bag(entry);
    return ReadCameraSettings(&bag, settings);
}

std::unique_ptr<CChannelReader> OpenCameraChannel(const CameraSettings &settings)
{
    // The slots hold the largest size the camera lists (1920x1080 at least, 3840x2160
    // for a camera larger than that): a producer may send any of them, and a host
    // scales what comes to the size it chose.
    int32_t slotWidth = settings.width, slotHeight = settings.height;
    CameraLargestSize(settings.Own(), &slotWidth, &slotHeight);
    std::unique_ptr<CChannelReader> reader;
    if (settings.name.empty())
        return reader;
    PSID user = nullptr;
    if (!settings.frameServerUser.empty() && ConvertStringSidToSidW(settings.frameServerUser.c_str(), &user)) {
        if (FAILED(CChannelReader::Open(settings.name.c_str(), static_cast<uint32_t>(slotWidth),
                                        static_cast<uint32_t>(slotHeight), &reader, nullptr, user)))
            reader.reset();
        LocalFree(user);
        if (reader)
            return reader;
    }
    if (FAILED(CChannelReader::Open(settings.name.c_str(), static_cast<uint32_t>(slotWidth),
                                    static_cast<uint32_t>(slotHeight), &reader)))
        reader.reset();
    return reader;
}

HRESULT ReadMediaSourceCamera(REFCLSID clsid, CameraSettings *settings)
{
    wchar_t text[40] = {};
    if (!StringFromGUID2(clsid, text, 40))
        return E_INVALIDARG;
    KeyHolder classKey, entry;
    std::wstring device, back;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + text).c_str(), 0, KEY_READ, &classKey.key) !=
            ERROR_SUCCESS ||
        !ReadKeyText(classKey.key, BPS_CAMERA_CLASS_VALUE_DEVICE, &device) || device.empty() ||
        device.find(L'\\') != std::wstring::npos ||
        RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(BPS_CAMERA_DEVICE_ENTRIES) + L"\\" + device).c_str(), 0,
                      KEY_READ, &entry.key) != ERROR_SUCCESS ||
        !ReadKeyText(entry.key, BPS_CAMERA_VALUE_MEDIA_SOURCE, &back) ||
        CompareStringOrdinal(back.c_str(), -1, text, -1, TRUE) != CSTR_EQUAL)
        return REGDB_E_CLASSNOTREG;
    return ReadCameraSettings(entry.key, settings);
}
