#pragma once
// The portable part of the low-latency marker output: the images turned into
// the stream's format, the stream's sample clock against the system clock,
// and the mixing state that starts each marker at its second's edge plus one
// constant latency. The WASAPI calls sit in stream_win32.cpp; tests drive
// this with a fake clock and buffer.
#include "engine/seq_slot.h"

#include <cstdint>
#include <optional>
#include <vector>

// System time in 100 ns units (the platform's file-time scale): its second
// edges are the UTC second edges, and so the local ones (whole-second zones).
constexpr int64_t kTicksPerSecond = 10'000'000;

// The samples of an 8-bit unsigned mono PCM WAVE image, located through its
// header (the length is the data chunk's, nothing else).
struct WaveView {
    const uint8_t* samples = nullptr;
    uint32_t count = 0;
    uint32_t rate = 0;
};

// nullopt for anything that is not such an image (null included).
std::optional<WaveView> ParseWaveImage(const void* image);

// The image at outRate, centred on zero (128 is exactly 0.0, full scale
// +-1): band-limited (Kaiser-windowed sinc) interpolation, so frames that
// fall on an input sample reproduce it exactly. ceil(count * outRate / rate)
// frames.
std::vector<float> ResampleWave(const WaveView& wave, int outRate);

// Maps system time to the stream frame that the sink plays at that time,
// from readings (time, frame) taken at every period. Each reading is noisy
// by up to about a period, so the offset in use is the median of the last
// second's readings along the nominal rate; the median follows the sink's
// drift against the system clock, and a step (a dropout below us that shifts
// everything after it) replaces it within half a window. A step of more
// than kStepFrames is counted.
class StreamClock {
public:
    explicit StreamClock(int rate, int window = 100) : m_rate(rate), m_window(window) {}

    void Observe(int64_t time, int64_t frame);
    bool Anchored() const { return m_count > 0; }
    int64_t FrameAt(int64_t time) const;
    int Steps() const { return m_steps; }

private:
    double OffsetOf(int64_t time, int64_t frame) const;

    int m_rate;
    int m_window;
    std::vector<double> m_offsets;   // ring of the last readings' offsets
    std::vector<double> m_sorted;    // scratch for the median, kept to not allocate
    size_t m_next = 0;
    size_t m_count = 0;
    int64_t m_origin = 0;            // system time of offset 0
    double m_offset = 0;             // frames at m_origin, in use
    int m_steps = 0;
};

// What plays, frame by frame. A start names its first frame; one that is due
// before the next frame to render starts there instead and is counted late.
// A newer start replaces one not yet begun; the sound playing goes on until
// the new one begins, which then plays from its first frame. A stop ends
// both at the next frame to render.
class MarkerMixer {
public:
    void Start(const std::vector<float>* sound, int64_t atFrame);
    void Stop();
    // Mono frames [first, first + count) into out; silence is exact zero.
    void Render(int64_t first, uint32_t count, float* out);
    int LateStarts() const { return m_late; }
    // The least margin, in frames, of a placed start over the next frame to
    // render (negative: late by that much): how much of the latency is spare.
    int64_t MinSlack() const { return m_minSlack; }

private:
    const std::vector<float>* m_playing = nullptr;
    size_t m_cursor = 0;
    const std::vector<float>* m_pending = nullptr;
    int64_t m_pendingAt = 0;
    int64_t m_nextFrame = 0;
    int m_late = 0;
    int64_t m_minSlack = INT64_MAX;
};

// The stream's whole state: the images in the stream's format, the request
// from the tick, the clock and the mixer.
class StreamRenderer {
public:
    StreamRenderer(int rate, int64_t latency) : m_rate(rate), m_latency(latency), m_clock(rate) {}
    StreamRenderer(const StreamRenderer&) = delete;
    StreamRenderer& operator=(const StreamRenderer&) = delete;

    // Before the first Post: an image that cannot be played is left out, and
    // a request for it is a stop.
    void AddImage(const void* image);

    // The tick's thread; never waits. now: the system time at the request,
    // within the second whose marker it asks for. A null or unknown image is
    // a stop. A newer request replaces one the render thread has not taken.
    void Post(const void* image, int64_t now);

    // The render thread: a reading of the frame the sink plays at time.
    void Observe(int64_t time, int64_t frame) { m_clock.Observe(time, frame); }
    // The render thread: takes the latest request, then renders mono frames
    // [first, first + count) into out.
    void Fill(int64_t first, uint32_t count, float* out);

    // The render thread: the frame the sink plays at time, as mapped now.
    int64_t FrameAt(int64_t time) const { return m_clock.FrameAt(time); }

    int LateStarts() const { return m_mixer.LateStarts(); }
    int ClockSteps() const { return m_clock.Steps(); }
    int64_t MinSlack() const { return m_mixer.MinSlack(); }
    int64_t Latency() const { return m_latency; }

private:
    struct Request {
        uint64_t serial;
        int32_t sound;    // index into m_sounds, -1: stop
        int64_t edge;     // system time of the second's edge
    };
    struct Sound {
        const void* image;
        std::vector<float> frames;
    };

    int m_rate;
    int64_t m_latency;
    std::vector<Sound> m_sounds;
    SeqSlot<Request> m_request{Request{0, -1, 0}};
    uint64_t m_posted = 0;     // the tick's own count
    uint64_t m_taken = 0;      // the render thread's
    StreamClock m_clock;
    MarkerMixer m_mixer;
};
