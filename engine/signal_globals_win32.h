#pragma once
// The process-wide state the multimedia timer's callback reaches.
#include "engine/local_time.h"
#include "engine/marker.h"
#include "engine/seq_slot.h"
#include "framework/afx.h"

#include <windows.h>

#include <atomic>

class CSignalDlg;

// The latest reading, published whole by each tick (ReadSignalNow reads it).
extern SeqSlot<LocalTime> g_stNow;
// The running timer's identifier; 0 before it exists or when creation failed.
extern std::atomic<unsigned> g_nSignalTimerId;
// The one main dialog; set just before the timer starts, never cleared.
extern CSignalDlg* g_pSignalDlg;
// The tick composes the title here; nothing else writes it.
extern CString g_strTitle;

void CALLBACK OnSignalTimer(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);

// The switches and the DUT1 window as they are now, as a boundary reads them.
MarkerSettings CurrentMarkerSettings(const CSignalDlg& dlg);
