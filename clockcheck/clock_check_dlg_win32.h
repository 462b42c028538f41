#pragma once
// The clock check window, opened from the main window's system menu.
#include <string>

namespace tkr::clockcheck {

// Runs the window modally over the application's main window: serverText is
// the [Clock] Server setting (kSection, kServerKey) as the user wrote it; it
// asks that server at once and again on its button, and shows the result.
// Sends nothing before it opens and nothing after it closes.
void ShowClockCheck(const std::wstring& serverText);

}  // namespace tkr::clockcheck
