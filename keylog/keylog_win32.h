#pragma once
// The key input log's edit control. The control always shows exactly the held
// log: each new line is appended at its end instead of the whole text being
// set again, so the cost of a key does not grow with the log. It holds no
// text of its own (the caller holds the log) and reports nothing: a null
// control or an empty text does nothing.
#include <windows.h>

#include <string_view>

// Called once when the dialog initialises: lifts the control's text limit,
// so a log of any size is shown whole (appends are subject to the limit).
void PrepareKeyLogControl(HWND hEdit);

// Appends text (bytes in the ANSI code page, read as SetWindowTextA reads
// them; a 0 byte shown as a space) at the end of the control, then shows the
// end of the log. A selection the user made stays as it was; the focus is
// not touched.
void AppendKeyLogText(HWND hEdit, std::string_view text);
