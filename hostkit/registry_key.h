#pragma once
// One open registry key, closed when its owner goes. Move-only.
#include <windows.h>

#include <string>

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { Reset(); }
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;
    RegistryKey(RegistryKey &&other) noexcept : m_key(other.m_key) { other.m_key = nullptr; }
    RegistryKey &operator=(RegistryKey &&other) noexcept
    {
        if (this != &other) {
            Reset();
            m_key = other.m_key;
            other.m_key = nullptr;
        }
        return *this;
    }

    // Both return the Win32 error code; the key held before is closed first.
    LONG Open(HKEY parent, const std::wstring &name, REGSAM access)
    {
        Reset();
        return RegOpenKeyExW(parent, name.c_str(), 0, access, &m_key);
    }
    LONG Create(HKEY parent, const std::wstring &name, REGSAM access)
    {
        Reset();
        return RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &m_key,
                               nullptr);
    }

    HKEY Get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }
    void Reset()
    {
        if (m_key)
            RegCloseKey(m_key);
        m_key = nullptr;
    }

private:
    HKEY m_key = nullptr;
};
