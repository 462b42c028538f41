#pragma once
// Which key messages the main window records. The decision is made when the
// message is handled, from the live keyboard state, so it is a function of the
// message and of a query of "is this key down now" that the caller supplies.
#include <cstdint>

namespace tkr::keylog {

inline constexpr unsigned kWmKeyDown = 0x0100;
inline constexpr unsigned kVkTab = 0x09;
inline constexpr int kVkControl = 0x11;
inline constexpr int kVkMenu = 0x12;  // Alt

enum class KeyAction {
    PassOn,         // the dialog's own handling takes the message
    LogAndSwallow,  // recorded, and goes no further
};

// GetAsyncKeyState's result: only the top bit (down at this moment) counts;
// the low bit (pressed since the last query) must not.
inline bool IsDownNow(int16_t asyncKeyState)
{
    return (static_cast<uint16_t>(asyncKeyState) & 0x8000u) != 0;
}

// Only WM_KEYDOWN is a candidate. Ctrl is asked first and Alt only while Ctrl
// is up, so a held Ctrl answers without a second query; Tab keeps moving the
// focus. Everything else is logged. isDown(vk) is called only when needed.
template <class IsDown>
KeyAction DecideKeyMessage(unsigned message, uintptr_t wParam, IsDown&& isDown)
{
    if (message != kWmKeyDown)
        return KeyAction::PassOn;
    if (isDown(kVkControl))
        return KeyAction::PassOn;
    if (isDown(kVkMenu))
        return KeyAction::PassOn;
    if (wParam == kVkTab)
        return KeyAction::PassOn;
    return KeyAction::LogAndSwallow;
}

}  // namespace tkr::keylog
