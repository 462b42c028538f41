/*
 * Turns UTF-8 into UTF-16 and bytes into lowercase hex, each returned as a new string.
 */
#include "text.h"

#include <windows.h>

std::wstring utf8_to_wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    // With no buffer the call only counts the UTF-16 units needed.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string hex_of(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first: 0x4f becomes 4f.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
