#pragma once
// The audio device as the marker stream's render loop uses it: open a
// stream on the current default output, write to it, read its position.
// The WASAPI shell implements it (wasapi_port_win32.cpp); tests and the
// device model put their own in its place.
#include <cstdint>
#include <memory>
#include <string>

// One open, shared-mode stream. Every call is the render thread's; a false
// return means the stream is gone (its device invalidated, the sound server
// away, ...): the loop drops the port and opens a new one.
class AudioPort {
public:
    virtual ~AudioPort() = default;
    virtual bool Start() = 0;
    // Silence at once: playing stops and what is queued is dropped.
    virtual void StopAndReset() = 0;
    // The position in the device's units (over the format's frequency:
    // seconds) and the counter time (100 ns) the device gave with it.
    // accurate false: the device itself says this reading is not to be
    // trusted (IAudioClock's S_FALSE); the loop skips it.
    virtual bool Position(uint64_t& position, uint64_t& counterAt, bool& accurate) = 0;
    // Frames queued and not yet played.
    virtual bool Padding(uint32_t& frames) = 0;
    // Appends frames of mono samples, each written to the channels that
    // carry speech (front left and right, or front centre).
    virtual bool Write(const float* mono, uint32_t frames) = 0;
};

struct PortFormat {
    int rate = 0;  // frames per second
    int channels = 0;
    int periodFrames = 0;       // the device's default period
    uint32_t bufferFrames = 0;  // as granted
    uint64_t frequency = 0;     // the position's units per second
    std::wstring endpoint;      // the device's id, as default-output notices name it
};

class AudioDevices {
public:
    virtual ~AudioDevices() = default;
    // A stream on the current default output, its buffer as close to
    // bufferPeriods periods (within the bounds) as the device allows; null
    // when none can be opened now.
    virtual std::unique_ptr<AudioPort> Open(int bufferPeriods, int minBufferMs, int maxBufferMs,
                                            PortFormat& format) = 0;
    // Whether the default output was said to change since the last call,
    // and to which endpoint (empty: none). Notices repeat for the same
    // endpoint; the caller compares.
    virtual bool DefaultChanged(std::wstring& endpoint) = 0;
};

// Which channels of a device format carry the marker: front left and right,
// else front centre, else the first (mask: WAVEFORMATEXTENSIBLE's
// dwChannelMask, 0 when the format has none: then mono or the first two).
// out[c] is 1 for a channel that carries it, 0 for one kept silent.
void MarkerChannels(int channels, uint32_t mask, uint8_t* out);
