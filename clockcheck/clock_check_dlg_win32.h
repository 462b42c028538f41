#pragma once
// The clock check window, opened from the main window's system menu.

namespace tkr::clockcheck {

// Runs the window modally over the application's main window: it reads
// [Clock] Server from the settings file, asks the server at once and again
// on its button, and shows the result. Sends nothing before it opens and
// nothing after it closes.
void ShowClockCheck();

}  // namespace tkr::clockcheck
