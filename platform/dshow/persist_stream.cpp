#include "platform/dshow/persist_stream.h"

#include <cstdio>
#include <cwchar>
#include <vfwmsgs.h>

CPersistStream::CPersistStream(IUnknown *, HRESULT *) : mPS_dwFileVersion(0), mPS_fDirty(FALSE)
{
}

CPersistStream::~CPersistStream() = default;

STDMETHODIMP CPersistStream::IsDirty()
{
    return mPS_fDirty ? S_OK : S_FALSE;
}

HRESULT CPersistStream::SetDirty(BOOL fDirty)
{
    mPS_fDirty = fDirty;
    return S_OK;
}

STDMETHODIMP CPersistStream::Load(IStream *pStm)
{
    if (!pStm)
        return E_POINTER;
    HRESULT hr = S_OK;
    const int version = ReadInt(pStm, hr);
    if (FAILED(hr))
        return hr;
    mPS_dwFileVersion = static_cast<DWORD>(version);
    return ReadFromStream(pStm);
}

STDMETHODIMP CPersistStream::Save(IStream *pStm, BOOL fClearDirty)
{
    if (!pStm)
        return E_POINTER;
    HRESULT hr = WriteInt(pStm, static_cast<int>(GetSoftwareVersion()));
    if (FAILED(hr))
        return hr;
    hr = WriteToStream(pStm);
    if (FAILED(hr))
        return hr;
    mPS_fDirty = !fClearDirty;
    return S_OK;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER *pcbSize)
{
    if (!pcbSize)
        return E_POINTER;
    pcbSize->QuadPart = 12 * sizeof(WCHAR) + static_cast<ULONGLONG>(SizeMax());
    return S_OK;
}

HRESULT WriteInt(IStream *pIStream, int n)
{
    WCHAR text[13];
    std::swprintf(text, 13, L"%011d ", n);
    ULONG written = 0;
    const HRESULT hr = pIStream->Write(text, 12 * sizeof(WCHAR), &written);
    if (FAILED(hr))
        return hr;
    return written == 12 * sizeof(WCHAR) ? S_OK : STG_E_MEDIUMFULL;
}

int ReadInt(IStream *pIStream, HRESULT &hr)
{
    hr = S_OK;
    long long value = 0;
    bool negative = false;
    bool digits = false;
    for (int position = 0;; ++position) {
        WCHAR ch = 0;
        ULONG read = 0;
        const HRESULT hrRead = pIStream->Read(&ch, sizeof(ch), &read);
        if (FAILED(hrRead)) {
            hr = hrRead;
            return 0;
        }
        if (read != sizeof(ch))
            ch = 0;
        if (ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n' || ch == 0)
            break;
        if (ch == L'-' && position == 0) {
            negative = true;
        } else if (ch >= L'0' && ch <= L'9') {
            value = value * 10 + (ch - L'0');
            digits = true;
            // A number that does not fit an int is as invalid as a stray character.
            if (value > (negative ? 0x80000000LL : 0x7FFFFFFFLL)) {
                hr = VFW_E_INVALID_FILE_FORMAT;
                return 0;
            }
        } else {
            hr = VFW_E_INVALID_FILE_FORMAT;
            return 0;
        }
    }
    if (!digits) {
        hr = VFW_E_INVALID_FILE_FORMAT;
        return 0;
    }
    return static_cast<int>(negative ? -value : value);
}
