// The full picture of one top-level window as a user would see it, as JSON.
#pragma once
#include <windows.h>

#include "json.h"

void dump_window(Json& j, HWND hwnd);
void dump_window_list(Json& j, DWORD only_pid);
void dump_rect(Json& j, const RECT& r);
// The quick look, for polling: title, state and each child's id, text and
// check state, without the probe.
void dump_texts(Json& j, HWND hwnd);
// A point of the window whose hit-test answer (WM_NCHITTEST) is code, such
// as the close box (HTCLOSE, 20): where a user would click for it.
void find_hit_point(Json& j, HWND hwnd, int code);
