// The signal clock's Win32 shell: the four globals, the timer's start and
// stop, the callback and the hand-over of the texts to the window.
#include "engine/signal_globals_win32.h"

#include "app/signal_dlg.h"
#include "engine/local_time_win32.h"
#include "engine/signal_clock.h"
#include "engine/sound_win32.h"
#include "engine/timer_win32.h"

SeqSlot<LocalTime> g_stNow;
std::atomic<unsigned> g_nSignalTimerId{0};
CSignalDlg* g_pSignalDlg = nullptr;
CString g_strTitle;

namespace {

MultimediaTimers s_timers(OnSignalTimer);
SignalTimer s_signalTimer(g_nSignalTimerId);

// What a tick does to the platform and the dialog. Window texts travel by a
// posted message: the tick never waits for the user-interface thread.
class DialogTick final : public TickPlatform {
public:
    explicit DialogTick(CSignalDlg& dlg) : m_dlg(dlg) {}

    LocalTime ReadClock() override { return ReadLocalTime(); }
    void PublishNow(const LocalTime& now) override { g_stNow.Publish(now); }
    void Trace(const char* line) override { ::OutputDebugStringA(line); }
    void HandOverClockText(const char* text) override
    {
        m_dlg.m_clockTextSlot.Publish(text);
        m_dlg.PostMessage(WM_SIGNAL_TEXTS, kSignalClockText, 0);
    }
    MarkerSettings ReadMarkerSettings() override { return CurrentMarkerSettings(m_dlg); }
    void PlaySound(SoundId id) override { m_dlg.PlaySignalSound(id); }
    bool IsMinimised() override { return m_dlg.IsIconic() != FALSE; }
    void HandOverTitle(const std::string& title) override
    {
        g_strTitle = CString(title);
        m_dlg.m_titleSlot.Publish(g_strTitle.str());
        m_dlg.PostMessage(WM_SIGNAL_TEXTS, kSignalTitle, 0);
    }

private:
    CSignalDlg& m_dlg;
};

}  // namespace

MarkerSettings CurrentMarkerSettings(const CSignalDlg& dlg)
{
    return MarkerSettings{dlg.m_bMinuteNotice, dlg.m_b1kHz, dlg.m_bDut1, dlg.m_bSecond,
                          dlg.m_bDut1Active, dlg.m_nDut1First, dlg.m_nDut1Last};
}

LocalTime ReadSignalNow()
{
    return g_stNow.Read();
}

void CALLBACK OnSignalTimer(UINT uTimerID, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    s_signalTimer.OnTimer(uTimerID, [] {
        DialogTick tick(*g_pSignalDlg);
        SignalTick(tick, g_pSignalDlg->m_wPrevMsec);
    });
}

void CSignalDlg::StartSignalTimer()
{
    const LocalTime now = ReadLocalTime();
    g_stNow.Publish(now);
    m_wPrevMsec = now.wMilliseconds;
    g_pSignalDlg = this;
    s_signalTimer.Start(s_timers);
}

void CSignalDlg::StopSignalTimer()
{
    s_signalTimer.Stop(s_timers);
}

LRESULT CSignalDlg::OnSignalTexts(WPARAM which, LPARAM)
{
    if ((which & kSignalClockText) && m_pClockText)
        m_pClockText->SetWindowText(m_clockTextSlot.Read().c_str());
    if (which & kSignalTitle)
        SetWindowText(m_titleSlot.Read().c_str());
    return 0;
}
