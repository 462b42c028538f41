// The dialog's LoadSettings and SaveSettings: the settings file beside the
// executable, read once at start-up and written once at shut-down.
#include "app/signal_dlg.h"
#include "settings/profile_win32.h"

using namespace tkr::settings;

void CSignalDlg::LoadSettings()
{
    // An executable path the system cannot give leaves no file to use: the
    // defaults stand and SaveSettings writes nothing.
    const std::wstring exe = ModulePath();
    if (exe.empty())
        return;
    m_strIniPath = CStringW(SettingsPathBeside(exe));

    SettingsValues v;
    v.minuteNotice = m_bMinuteNotice;
    v.oneKHz = m_b1kHz;
    v.second = m_bSecond;
    v.dut1Emphasis = m_bDut1;
    v.dut1Active = m_bDut1Active;
    v.dut1First = m_nDut1First;
    v.dut1Last = m_nDut1Last;
    LoadSettingsFile(m_strIniPath.str(), v);
    m_bMinuteNotice = v.minuteNotice;
    m_b1kHz = v.oneKHz;
    m_bSecond = v.second;
    m_bDut1 = v.dut1Emphasis;
    m_bDut1Active = v.dut1Active;
    m_nDut1First = v.dut1First;
    m_nDut1Last = v.dut1Last;
}

void CSignalDlg::SaveSettings()
{
    if (m_strIniPath.IsEmpty())
        return;
    SettingsValues v;
    v.minuteNotice = m_bMinuteNotice;
    v.oneKHz = m_b1kHz;
    v.second = m_bSecond;
    v.dut1Emphasis = m_bDut1;
    SaveSettingsFile(m_strIniPath.str(), v);  // a failed save is never shown
}
