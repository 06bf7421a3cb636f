#pragma once
// CMediaType: an AM_MEDIA_TYPE that owns its format block (COM task memory) and
// its pUnk reference, plus the free helpers hosts expect of the base classes.
#include <windows.h>
#include <dshow.h>

extern const GUID kGuidNull;

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID *majortype);
    CMediaType(const AM_MEDIA_TYPE &mt, HRESULT *phr = nullptr);
    CMediaType(const CMediaType &mt, HRESULT *phr = nullptr);
    ~CMediaType();

    CMediaType &operator=(const CMediaType &mt);
    CMediaType &operator=(const AM_MEDIA_TYPE &mt);
    bool operator==(const CMediaType &mt) const;
    bool operator!=(const CMediaType &mt) const { return !(*this == mt); }

    HRESULT Set(const AM_MEDIA_TYPE &mt);
    BOOL IsValid() const;

    const GUID *Type() const { return &majortype; }
    void SetType(const GUID *ptype) { majortype = *ptype; }
    const GUID *Subtype() const { return &subtype; }
    void SetSubtype(const GUID *ptype) { subtype = *ptype; }
    const GUID *FormatType() const { return &formattype; }
    void SetFormatType(const GUID *ptype) { formattype = *ptype; }

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
    void SetSampleSize(ULONG size);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    BYTE *Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block with a copy of the given bytes.
    BOOL SetFormat(const BYTE *pformat, ULONG length);
    // Releases the format block (and pUnk).
    void ResetFormatBuffer();
    // Returns a format block of at least `length` bytes, keeping one that is big enough.
    BYTE *AllocFormatBuffer(ULONG length);
    // Resizes the format block, keeping its leading bytes.
    BYTE *ReallocFormatBuffer(ULONG length);
    // Back to a default type: no format, fixed-size samples of 1 byte.
    void InitMediaType();

    // TRUE when every field the partial type specifies matches ours.
    BOOL MatchesPartial(const CMediaType *ppartial) const;
    // A GUID_NULL major type, subtype or format type makes a type partial.
    BOOL IsPartiallySpecified() const;
};

void FreeMediaType(AM_MEDIA_TYPE &mt);
void DeleteMediaType(AM_MEDIA_TYPE *pmt);
// A new copy of *pSrc, record and format block, in COM task memory; null on failure.
AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *pSrc);
HRESULT CopyMediaType(AM_MEDIA_TYPE *pmtTarget, const AM_MEDIA_TYPE *pmtSource);

// Image bytes of an uncompressed bitmap: rows rounded up to 4 bytes, times |height|.
DWORD GetBitmapSize(const BITMAPINFOHEADER *pHeader);
// The RGB subtype for an uncompressed header's bit depth, else the FOURCC subtype.
GUID GetBitmapSubtype(const BITMAPINFOHEADER *pbmiHeader);
