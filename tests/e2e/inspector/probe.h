// Asks the probe DLL, inside the window's process, for what only that process
// can tell. Returns false when the probe could not run there.
#pragma once
#include "probe_shared.h"

bool probe_window(HWND hwnd, ProbeBlock& out, ProbeRequest request = PROBE_WINDOW);
