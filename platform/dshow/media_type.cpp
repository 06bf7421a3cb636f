#include "platform/dshow/media_type.h"

#include <cstring>
#include <uuids.h>

const GUID kGuidNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

CMediaType::CMediaType()
{
    InitMediaType();
}

CMediaType::CMediaType(const GUID *type)
{
    InitMediaType();
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE &mt, HRESULT *phr)
{
    InitMediaType();
    const HRESULT hr = Set(mt);
    if (phr)
        *phr = hr;
}

CMediaType::CMediaType(const CMediaType &mt, HRESULT *phr) : CMediaType(static_cast<const AM_MEDIA_TYPE &>(mt), phr)
{
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

CMediaType &CMediaType::operator=(const CMediaType &mt)
{
    Set(mt);
    return *this;
}

CMediaType &CMediaType::operator=(const AM_MEDIA_TYPE &mt)
{
    Set(mt);
    return *this;
}

bool CMediaType::operator==(const CMediaType &mt) const
{
    return IsEqualGUID(majortype, mt.majortype) && IsEqualGUID(subtype, mt.subtype) &&
           IsEqualGUID(formattype, mt.formattype) && cbFormat == mt.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, mt.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE &mt)
{
    if (&mt == this)
        return S_OK;
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &mt);
    if (FAILED(hr))
        InitMediaType();
    return hr;
}

BOOL CMediaType::IsValid() const
{
    return !IsEqualGUID(majortype, kGuidNull);
}

void CMediaType::SetSampleSize(ULONG size)
{
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

BOOL CMediaType::SetFormat(const BYTE *pformat, ULONG length)
{
    if (length && !pformat)
        return FALSE;
    BYTE *block = AllocFormatBuffer(length);
    if (!block && length)
        return FALSE;
    if (length)
        std::memcpy(block, pformat, length);
    cbFormat = length;
    return TRUE;
}

void CMediaType::ResetFormatBuffer()
{
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

BYTE *CMediaType::AllocFormatBuffer(ULONG length)
{
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (pbFormat && cbFormat >= length) {
        cbFormat = length;
        return pbFormat;
    }
    BYTE *block = static_cast<BYTE *>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

BYTE *CMediaType::ReallocFormatBuffer(ULONG length)
{
    BYTE *block = static_cast<BYTE *>(CoTaskMemAlloc(length ? length : 1));
    if (!block)
        return nullptr;
    if (pbFormat) {
        std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
        CoTaskMemFree(pbFormat);
    }
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::InitMediaType()
{
    std::memset(static_cast<AM_MEDIA_TYPE *>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const
{
    return IsEqualGUID(majortype, kGuidNull) || IsEqualGUID(subtype, kGuidNull) ||
           IsEqualGUID(formattype, kGuidNull);
}

BOOL CMediaType::MatchesPartial(const CMediaType *ppartial) const
{
    if (!IsEqualGUID(ppartial->majortype, kGuidNull) && !IsEqualGUID(majortype, ppartial->majortype))
        return FALSE;
    if (!IsEqualGUID(ppartial->subtype, kGuidNull) && !IsEqualGUID(subtype, ppartial->subtype))
        return FALSE;
    if (!IsEqualGUID(ppartial->formattype, kGuidNull)) {
        if (!IsEqualGUID(formattype, ppartial->formattype))
            return FALSE;
        if (ppartial->cbFormat &&
            (cbFormat != ppartial->cbFormat || std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0))
            return FALSE;
    }
    return TRUE;
}

void FreeMediaType(AM_MEDIA_TYPE &mt)
{
    if (mt.pbFormat)
        CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE *pmtTarget, const AM_MEDIA_TYPE *pmtSource)
{
    if (!pmtTarget || !pmtSource)
        return E_POINTER;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (!pmtTarget->pbFormat) {
            pmtTarget->cbFormat = 0;
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        pmtTarget->pbFormat = nullptr;
        pmtTarget->cbFormat = 0;
    }
    if (pmtTarget->pUnk)
        pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *pSrc)
{
    if (!pSrc)
        return nullptr;
    auto *pmt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt)
        return nullptr;
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

DWORD GetBitmapSize(const BITMAPINFOHEADER *pHeader)
{
    const LONGLONG rowBytes = ((static_cast<LONGLONG>(pHeader->biWidth) * pHeader->biBitCount + 31) / 32) * 4;
    const LONGLONG height = pHeader->biHeight < 0 ? -static_cast<LONGLONG>(pHeader->biHeight) : pHeader->biHeight;
    return static_cast<DWORD>(rowBytes * height);
}

GUID GetBitmapSubtype(const BITMAPINFOHEADER *pbmiHeader)
{
    if (pbmiHeader->biCompression == BI_RGB || pbmiHeader->biCompression == BI_BITFIELDS) {
        switch (pbmiHeader->biBitCount) {
        case 1: return MEDIASUBTYPE_RGB1;
        case 4: return MEDIASUBTYPE_RGB4;
        case 8: return MEDIASUBTYPE_RGB8;
        case 16: return pbmiHeader->biCompression == BI_BITFIELDS ? MEDIASUBTYPE_RGB565 : MEDIASUBTYPE_RGB555;
        case 24: return MEDIASUBTYPE_RGB24;
        case 32: return MEDIASUBTYPE_RGB32;
        default: return kGuidNull;
        }
    }
    // Any other compression is a FOURCC subtype.
    GUID fourcc = MEDIASUBTYPE_YUY2;
    fourcc.Data1 = pbmiHeader->biCompression;
    return fourcc;
}
