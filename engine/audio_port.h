#pragma once
// The audio device as the marker stream's render thread uses it: open a
// stream on the current default output, write to it, read its position.
// The WASAPI shell implements it (wasapi_port_win32.cpp); tests put a fake
// in its place to fail, hang or vanish when they choose.
#include <cstdint>
#include <memory>

// One open, shared-mode stream. Every call is the render thread's; a false
// return means the stream is gone (its device invalidated, the sound server
// away, ...): the thread drops the port and opens a new one.
class AudioPort {
public:
    virtual ~AudioPort() = default;
    virtual bool Start() = 0;
    // Silence at once: playing stops and what is queued is dropped.
    virtual void StopAndReset() = 0;
    // The position in the device's units (over Frequency(): seconds) and the
    // counter time (100 ns) the device gave with it.
    virtual bool Position(uint64_t& position, uint64_t& counterAt) = 0;
    // Frames queued and not yet played.
    virtual bool Padding(uint32_t& frames) = 0;
    // Appends frames of mono samples, written to every channel in the
    // device's format.
    virtual bool Write(const float* mono, uint32_t frames) = 0;
};

struct PortFormat {
    int rate = 0;  // frames per second
    int channels = 0;
    int periodFrames = 0;       // the device's default period
    uint32_t bufferFrames = 0;  // as granted
    uint64_t frequency = 0;     // the position's units per second
};

class AudioDevices {
public:
    virtual ~AudioDevices() = default;
    // A stream on the current default output, its buffer as close to
    // bufferMs as the device allows; null when none can be opened now.
    virtual std::unique_ptr<AudioPort> Open(int bufferPeriods, int minBufferMs, int maxBufferMs,
                                            PortFormat& format) = 0;
    // Whether the default output changed since the last call (any thread
    // may have been told so; the render thread asks).
    virtual bool DefaultChanged() = 0;
};
