#pragma once
// The signal clock on Win32: the multimedia timer's 1 ms callback, the local
// clock (GetLocalTime once a second, the system clock's count in between),
// the debug-output trace (written while a debugger or a listener can read
// it, asked once a second), and the tick's texts posted to the dialog's
// window as WM_SIGNAL_TEXTS. It draws nothing itself: the window sets the
// texts when the message comes. A timer that cannot be created leaves the
// identifier 0: no tick comes, and the stop still returns. Besides the
// clock's own calls it needs only the dialog's window handle and its
// SignalOwner side.
#include "engine/local_time.h"
#include "engine/seq_slot.h"
#include "engine/signal_clock.h"
#include "framework/afx.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// The latest reading, published whole by each tick (ReadSignalNow reads it).
extern SeqSlot<LocalTime> g_stNow;
// The running timer's identifier; 0 before it exists or when creation failed.
extern std::atomic<unsigned> g_nSignalTimerId;
// The tick composes the title here; nothing else writes it.
extern CString g_strTitle;

void CALLBACK OnSignalTimer(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);

// User-interface thread, in this order: the first reading into g_stNow and
// prevMsec (BeginSignalClock), then the timer (StartSignalClockTimer). The
// tick posts its texts to window and asks it whether it is minimised; owner
// and prevMsec must stay until StopSignalClock returns.
void BeginSignalClock(HWND window, uint16_t& prevMsec);
void StartSignalClockTimer(SignalOwner& owner);

// Returns when no tick runs and none can start.
void StopSignalClock();

// User-interface thread, on WM_SIGNAL_TEXTS: the texts the tick handed over.
std::string SignalClockText();
std::string SignalTitle();

// The latest reading g_stNow, whole.
LocalTime ReadSignalNow();
