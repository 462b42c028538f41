#pragma once
// The five built-in sounds, listed once: identifier, resource name, the file
// the generator writes and the tone recipe. Everything else that names the
// five (the resource lookup, the generator, the output's sound table, the
// tests) takes them from here; the resource script follows the same order.

// The five sounds, named by their resource names; SOUND_NONE means silence.
enum SoundId {
    SOUND_NONE = 0,
    IDR_WAV_SEC,
    IDR_WAV_MIN,
    IDR_WAV_1KSEC,
    IDR_WAV_DUT1,
    IDR_WAV_1KDUT1,
};

constexpr int kSoundCount = 5;

constexpr int kWaveSampleRate = 11025;

// A time in milliseconds as a sample index, the fraction dropped.
constexpr int MsToSample(int ms)
{
    return ms * kWaveSampleRate / 1000;
}

// One tone stretch: frequency and the first and last sample (both included).
struct ToneStretch {
    int hz;
    int first;
    int last;
};

// What one sound is made of; samples outside the stretches are silence.
struct SoundRecipe {
    SoundId id;
    const char* resourceName;  // the WAVE resource's name string
    const char* fileName;      // the generated file under res/sounds/
    int samples;
    int toneCount;
    ToneStretch tones[2];
};

// The stretch boundaries, in samples.
inline constexpr int kTickEnd = MsToSample(5);      // 55: the plain tick ends
inline constexpr int kToneStart = MsToSample(45);   // 496: the long tick ends, the tones begin
inline constexpr int kNoticeEnd = MsToSample(700);  // 7717
inline constexpr int kOneKEnd = MsToSample(960);    // 10584

// By identifier: kSoundSet[id - 1] is the sound id.
inline constexpr SoundRecipe kSoundSet[kSoundCount] = {
    {IDR_WAV_SEC, "IDR_WAV_SEC", "sec.wav", kTickEnd, 1, {{1600, 0, kTickEnd - 1}, {}}},
    {IDR_WAV_MIN, "IDR_WAV_MIN", "min.wav", kNoticeEnd, 1, {{600, kToneStart, kNoticeEnd - 1}, {}}},
    {IDR_WAV_1KSEC,
     "IDR_WAV_1KSEC",
     "1ksec.wav",
     kOneKEnd,
     2,
     {{1600, 0, kTickEnd - 1}, {1000, kToneStart, kOneKEnd - 1}}},
    {IDR_WAV_DUT1, "IDR_WAV_DUT1", "dut1.wav", kToneStart, 1, {{1600, 0, kToneStart - 1}, {}}},
    {IDR_WAV_1KDUT1,
     "IDR_WAV_1KDUT1",
     "1kdut1.wav",
     kOneKEnd,
     2,
     {{1600, 0, kToneStart - 1}, {1000, kToneStart, kOneKEnd - 1}}},
};

constexpr bool SoundSetInIdOrder()
{
    for (int i = 0; i < kSoundCount; ++i)
        if (kSoundSet[i].id != i + 1)
            return false;
    return true;
}
static_assert(SoundSetInIdOrder());

constexpr bool IsSound(int id)
{
    return id > SOUND_NONE && id <= kSoundCount;
}

// The recipe of one of the five sounds; nullptr for anything else.
constexpr const SoundRecipe* RecipeOf(SoundId id)
{
    return IsSound(id) ? &kSoundSet[id - 1] : nullptr;
}

// The resource name string of a sound ("IDR_WAV_SEC", ...); nullptr for
// SOUND_NONE or a value outside the five.
constexpr const char* SoundResourceName(SoundId id)
{
    return IsSound(id) ? kSoundSet[id - 1].resourceName : nullptr;
}
