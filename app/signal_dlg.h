#pragma once
// The main dialog. It owns the state of the time-signal engine, the settings
// and the key-tap log for the whole run; its members for those are short
// forwards to what each subsystem exports (engine/, settings/, keylog/),
// beside the window handlers and the start-up and shut-down sequences.
#include "engine/local_time.h"
#include "engine/marker.h"
#include "engine/shared_bool.h"
#include "engine/signal_clock.h"
#include "framework/afxwin.h"
#include "res/resource.h"

class CSignalDlg : public CDialog {
public:
    explicit CSignalDlg(CWnd* pParent = nullptr);
    ~CSignalDlg() override;

    enum { IDD = IDD_SIGNAL_DIALOG };

    // Option switches: written by the check boxes, read by the tick.
    SharedBool m_bMinuteNotice{1};
    SharedBool m_b1kHz{1};
    SharedBool m_bDut1{1};
    SharedBool m_bSecond{1};

    HICON m_hIcon;

    // The five sound images: loaded resource, located resource, image.
    HGLOBAL m_hWaveSec = nullptr;
    HRSRC m_hResSec = nullptr;
    const void* m_pWaveSec = nullptr;
    HGLOBAL m_hWaveMin = nullptr;
    HRSRC m_hResMin = nullptr;
    const void* m_pWaveMin = nullptr;
    HGLOBAL m_hWave1kSec = nullptr;
    HRSRC m_hRes1kSec = nullptr;
    const void* m_pWave1kSec = nullptr;
    HGLOBAL m_hWaveDut1 = nullptr;
    HRSRC m_hResDut1 = nullptr;
    const void* m_pWaveDut1 = nullptr;
    HGLOBAL m_hWave1kDut1 = nullptr;
    HRSRC m_hRes1kDut1 = nullptr;
    const void* m_pWave1kDut1 = nullptr;

    CWnd* m_pClockText = nullptr;
    CWnd* m_pKeyLogEdit = nullptr;
    WORD m_wPrevMsec = 0;
    CString m_strKeyLog;
    CStringW m_strIniPath;
    BOOL m_bDut1Active = 0;
    int m_nDut1First = 1;
    int m_nDut1Last = 9;
    CBrush m_brClockBack;

    // The signal clock (engine/)
    void StartSignalTimer();
    void StopSignalTimer();
    // The sound set and its playback (engine/)
    void LoadSignalSounds();
    void PlaySignalSound(SoundId id);
    void StopSignalSound();
    // The settings file (settings/)
    void LoadSettings();
    void SaveSettings();
    // The key capture (keylog/)
    void LogKeyTap(UINT nKeyCode);

    // The switches and the DUT1 window as they are now.
    MarkerSettings CurrentMarkerSettings() const;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnCopy();
    void OnSave();
    void OnChkSwitch();
    void OnChkDut1();
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    void OnDestroy();
    LRESULT OnSignalTexts(WPARAM, LPARAM);
    LRESULT OnPowerBroadcast(WPARAM, LPARAM);
    LRESULT OnEndSession(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    // Every closing route stops the timer, then the sound.
    void StopSignal();

    // The dialog as the marker output's render thread reaches it: that
    // thread starts with the sounds, before g_pSignalDlg is set.
    class Owner final : public SignalOwner {
    public:
        explicit Owner(CSignalDlg& dlg) : m_dlg(dlg) {}
        MarkerSettings CurrentMarkerSettings() const override { return m_dlg.CurrentMarkerSettings(); }
        void PlaySignalSound(SoundId id) override { m_dlg.PlaySignalSound(id); }

    private:
        CSignalDlg& m_dlg;
    };
    Owner m_owner{*this};
};

// The dialog as the tick reaches it: through g_pSignalDlg only, which is set
// before the timer starts and never changes while it runs.
class TickOwner final : public SignalOwner {
public:
    MarkerSettings CurrentMarkerSettings() const override;
    void PlaySignalSound(SoundId id) override;
};

// The one main dialog; set just before the timer starts, never cleared.
extern CSignalDlg* g_pSignalDlg;
