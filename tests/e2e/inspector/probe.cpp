/*
 * Runs a hook of the probe DLL in another process and brings its answer back through shared
 * memory. probe_window names a mapping after its own process id, writes the request there, hooks
 * the window's thread and sends it a registered message whose wParam carries that id. The hook
 * uses the id to open the same mapping, fills the block and sets done.
 */
#include "probe.h"

#include <cstdio>
#include <string>

// The load is tried once per run; a failure is kept as null too.
static HMODULE probe_module()
{
    // The DLL lies beside the inspector; the target loads it by that path.
    static HMODULE mod = [] {
        wchar_t path[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring p(path, n);
        p = p.substr(0, p.find_last_of(L"\\/") + 1) + L"tkr_inspector_probe.dll";
        return LoadLibraryW(p.c_str());
    }();
    return mod;
}

bool probe_window(HWND hwnd, ProbeBlock& out, ProbeRequest request)
{
    HMODULE mod = probe_module();
    if (!mod)
        return false;
    auto proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(mod, "tkr_probe_hook")));
    DWORD tid = GetWindowThreadProcessId(hwnd, nullptr);
    if (!proc || !tid)
        return false;

    wchar_t name[64];
    swprintf(name, 64, TKR_PROBE_MAPPING, static_cast<unsigned long>(GetCurrentProcessId()));
    HANDLE map =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ProbeBlock), name);
    if (!map)
        return false;
    auto* block = static_cast<ProbeBlock*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ProbeBlock)));
    bool ok = false;
    if (block) {
        ZeroMemory(block, sizeof *block);
        block->request = request;
        if (HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, proc, mod, tid)) {
            DWORD_PTR unused = 0;
            SendMessageTimeoutW(hwnd, RegisterWindowMessageW(TKR_PROBE_MESSAGE), GetCurrentProcessId(), 0,
                                SMTO_ABORTIFHUNG, 3000, &unused);
            UnhookWindowsHookEx(hook);
            // done decides, not the send's result: the message can be delivered without the hook
            // having filled the block.
            ok = InterlockedCompareExchange(&block->done, 0, 0) == 1;
            if (ok)
                out = *block;
        }
        UnmapViewOfFile(block);
    }
    CloseHandle(map);
    return ok;
}
