// The debug-output channel's readers (see signal_clock_trace_win32.h). It
// only asks; it writes nothing to the channel itself.
#include "engine/clock/signal_clock_trace_win32.h"

#include <windows.h>

namespace {

// Kernel debugger state as NtQuerySystemInformation gives it.
struct KernelDebuggerInformation {
    BOOLEAN enabled;
    BOOLEAN notPresent;
};
constexpr ULONG kSystemKernelDebuggerInformation = 35;
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// Wine's own debug channel record, as its ntdll reads it.
struct WineDebugChannel {
    unsigned char flags;
    char name[15];
};
using WineChannelFlags = unsigned char(__cdecl*)(WineDebugChannel*);
constexpr unsigned char kWineWarnClass = 1 << 2;  // OutputDebugStringA prints on warn:debugstr

struct NtdllCalls {
    QuerySystemInformation query = nullptr;
    WineChannelFlags wineChannelFlags = nullptr;  // Wine only; absent on Windows
};

const NtdllCalls& Ntdll()
{
    static const NtdllCalls calls = [] {
        NtdllCalls c;
        if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
            c.query = reinterpret_cast<QuerySystemInformation>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySystemInformation")));
            c.wineChannelFlags = reinterpret_cast<WineChannelFlags>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "__wine_dbg_get_channel_flags")));
        }
        return c;
    }();
    return calls;
}

bool KernelDebuggerAttached()
{
    KernelDebuggerInformation info{};
    return Ntdll().query &&
           Ntdll().query(kSystemKernelDebuggerInformation, &info, sizeof info, nullptr) >= 0 &&
           info.enabled && !info.notPresent;
}

// The buffer a listener creates and OutputDebugStringA opens for writing,
// in the same namespace.
bool ListenerBufferOpen()
{
    HANDLE buffer = ::OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"DBWIN_BUFFER");
    if (!buffer)
        return false;
    ::CloseHandle(buffer);
    return true;
}

bool WineDebugStrOn()
{
    if (!Ntdll().wineChannelFlags)
        return false;
    WineDebugChannel channel{0, "debugstr"};
    return (Ntdll().wineChannelFlags(&channel) & kWineWarnClass) != 0;
}

}  // namespace

bool DebugOutputHasReader()
{
    return ::IsDebuggerPresent() || KernelDebuggerAttached() || WineDebugStrOn() || ListenerBufferOpen();
}
