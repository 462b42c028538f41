#pragma once
// The low-latency marker output: one WASAPI shared-mode stream, event-driven,
// open from start-up to shut-down, on a render thread of its own. Each marker
// starts at the stream frame of its second's edge plus one constant latency.

// What the render thread saw, for probes and benches.
struct MarkerStreamStats {
    int rate;              // frames per second of the stream
    int channels;
    int periodFrames;      // between events
    int bufferFrames;
    int latencyMs;         // edge to placed first frame (the sink's play time)
    int lateStarts;        // requests that came too late for their frame
    int clockSteps;        // jumps of the stream clock against the system clock
    int maxLeadFrames;     // furthest the written frames ran ahead of the play clock
    int minSlackFrames;    // least spare of the latency at a placed start (INT_MAX: none yet)
    int mappedUs;          // the clock in use: play time of frame 0 against the stream's start
    int readingUs;         // the same from the latest reading alone
};

// Opens the stream and starts it playing silence; false when it cannot (no
// device, a mix format we do not render, ...): then nothing is left open.
// images: the sounds a request may name, turned into the stream's format now.
bool OpenMarkerStream(const void* const* images, int count);

// The tick's thread; never waits. A null or unknown image is a stop.
void PostMarkerStream(const void* image);

// Silence at once and the stream closed; returns when the render thread has
// ended. A second call, or one without an open stream, does nothing.
void CloseMarkerStream();

// The figures so far (zeros without a stream).
MarkerStreamStats ReadMarkerStreamStats();
