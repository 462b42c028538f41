// The dialog's sound members: loading the five images and playing them.
#include "app/signal_dlg.h"
#include "engine/marker_output.h"
#include "engine/signal_globals_win32.h"
#include "engine/sound_win32.h"

namespace {

// What the marker stream reads of the tick to write each marker ahead: the
// latest reading while the timer runs, and the choice the boundary would
// make with the switches as they are now.
class DialogTickView final : public TickView {
public:
    explicit DialogTickView(CSignalDlg& dlg) : m_dlg(dlg) {}
    bool LatestReading(LocalTime& reading) override
    {
        if (g_nSignalTimerId.load() == 0) return false;
        reading = g_stNow.Read();
        return true;
    }
    SoundId Choose(int second, int minute) override
    {
        return SelectSecondMarker(second, minute, CurrentMarkerSettings(m_dlg));
    }

private:
    CSignalDlg& m_dlg;
};

}  // namespace

void CSignalDlg::LoadSignalSounds()
{
    LoadWaveResource(SoundResourceName(IDR_WAV_SEC), m_hResSec, m_hWaveSec, m_pWaveSec);
    LoadWaveResource(SoundResourceName(IDR_WAV_MIN), m_hResMin, m_hWaveMin, m_pWaveMin);
    LoadWaveResource(SoundResourceName(IDR_WAV_1KSEC), m_hRes1kSec, m_hWave1kSec, m_pWave1kSec);
    LoadWaveResource(SoundResourceName(IDR_WAV_DUT1), m_hResDut1, m_hWaveDut1, m_pWaveDut1);
    LoadWaveResource(SoundResourceName(IDR_WAV_1KDUT1), m_hRes1kDut1, m_hWave1kDut1, m_pWave1kDut1);
    // The output is ready, every image in its format, before the first tick
    // can ask for it.
    const void* const images[] = {m_pWaveSec, m_pWaveMin, m_pWave1kSec, m_pWaveDut1, m_pWave1kDut1};
    static DialogTickView view(*this);   // lives as long as the stream may read it
    StartSoundWorker(images, kSoundCount, view);
}

void CSignalDlg::PlaySignalSound(SoundId id)
{
    const void* image = nullptr;
    switch (id) {
    case IDR_WAV_SEC: image = m_pWaveSec; break;
    case IDR_WAV_MIN: image = m_pWaveMin; break;
    case IDR_WAV_1KSEC: image = m_pWave1kSec; break;
    case IDR_WAV_DUT1: image = m_pWaveDut1; break;
    case IDR_WAV_1KDUT1: image = m_pWave1kDut1; break;
    default: return;   // no sound chosen: a playing one plays on
    }
    // A sound that could not be loaded has a null image: a stop request, so
    // its second is silent.
    PostSignalSound(image);
}

void CSignalDlg::StopSignalSound()
{
    StopSoundWorker();
}
