// The printf-style Format of CString and CStringW, on the C runtime's
// formatters. Formatting only: no code-page conversion between the two, no
// resource strings. A format the runtime rejects leaves the string empty.
#include "framework/afx.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

void CString::Format(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        m_s.clear();
        return;
    }
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), pszFormat, again);
    va_end(again);
    m_s.assign(buf.data(), static_cast<size_t>(n));
}

// The system C runtime's own wide formatter: it handles UTF-16 text in %ls
// whatever the C locale (the portable one converts through the locale and
// mangles anything outside ASCII).
void CStringW::Format(const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list again;
    va_copy(again, args);
    const int n = _vscwprintf(pszFormat, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        m_s.clear();
        return;
    }
    std::vector<wchar_t> buf(static_cast<size_t>(n) + 1);
    _vsnwprintf(buf.data(), buf.size(), pszFormat, again);
    va_end(again);
    m_s.assign(buf.data(), static_cast<size_t>(n));
}
