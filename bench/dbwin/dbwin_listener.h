#pragma once
// A debug-output listener as a debug-output viewer is one: it creates the
// DBWIN buffer and its two events in the session's namespace, and while it
// runs, each OutputDebugStringA of any process on the session fills the
// buffer with its process id and text and signals the data event. Only one
// listener can hold the buffer at a time; Open fails when another has it.
#include <windows.h>

#include <cstring>
#include <string>

class DebugOutputListener {
public:
    DebugOutputListener() = default;
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;
    ~DebugOutputListener() { Close(); }

    bool Open()
    {
        m_bufferReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        const bool taken = ::GetLastError() == ERROR_ALREADY_EXISTS;
        m_dataReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
        m_mapping =
            ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, L"DBWIN_BUFFER");
        if (m_mapping)
            m_view = static_cast<const char*>(::MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, kSize));
        if (taken || !m_bufferReady || !m_dataReady || !m_view) {
            Close();
            return false;
        }
        ::SetEvent(m_bufferReady);
        return true;
    }

    // The next line written, or false after waitMs without one.
    bool Next(DWORD waitMs, DWORD& pid, std::string& text)
    {
        if (::WaitForSingleObject(m_dataReady, waitMs) != WAIT_OBJECT_0)
            return false;
        std::memcpy(&pid, m_view, sizeof pid);
        text.assign(m_view + sizeof pid, strnlen(m_view + sizeof pid, kSize - sizeof pid));
        ::SetEvent(m_bufferReady);
        return true;
    }

    void Close()
    {
        if (m_view)
            ::UnmapViewOfFile(m_view);
        for (HANDLE* h : {&m_mapping, &m_dataReady, &m_bufferReady}) {
            if (*h)
                ::CloseHandle(*h);
            *h = nullptr;
        }
        m_view = nullptr;
    }

private:
    static constexpr DWORD kSize = 4096;
    HANDLE m_bufferReady = nullptr;
    HANDLE m_dataReady = nullptr;
    HANDLE m_mapping = nullptr;
    const char* m_view = nullptr;
};
