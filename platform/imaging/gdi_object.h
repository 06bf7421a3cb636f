#pragma once
// Owns one GDI object (bitmap, brush, ...): DeleteObject when it goes. Move-only.
#include <windows.h>

template <typename Handle = HGDIOBJ>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(Handle handle) : m_handle(handle) {}
    GdiObject(const GdiObject &) = delete;
    GdiObject &operator=(const GdiObject &) = delete;
    GdiObject(GdiObject &&other) noexcept : m_handle(other.Detach()) {}
    GdiObject &operator=(GdiObject &&other) noexcept
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    ~GdiObject() { Reset(); }

    Handle Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Gives the handle up without deleting it.
    Handle Detach()
    {
        Handle handle = m_handle;
        m_handle = nullptr;
        return handle;
    }

    void Reset(Handle handle = nullptr)
    {
        if (m_handle && m_handle != handle)
            DeleteObject(m_handle);
        m_handle = handle;
    }

    // For out-parameters: deletes what is held and hands out the slot.
    Handle *ReleaseAndGetAddressOf()
    {
        Reset();
        return &m_handle;
    }

private:
    Handle m_handle = nullptr;
};
