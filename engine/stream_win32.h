#pragma once
// The marker output: one WASAPI shared-mode stream, open from start-up to
// shut-down, on a render thread of its own that polls it (no events: under
// Wine an event-driven stream's writer calls the wineserver while holding
// its lock, so every wineserver stall starved the sound server). A deep
// buffer is kept full; each marker is written ahead to start on its edge.
#include "engine/output_stats.h"

class TickView;

// Opens the stream and starts it playing silence; false when it cannot (no
// device, a mix format we do not render, ...): then nothing is left open.
// images[i] is the image of sound i + 1 (IDR_WAV_SEC first); the stream
// turns each into its format now. tick: where the render thread reads the
// tick's latest reading and the marker choice; it must outlive the stream.
bool OpenMarkerStream(const void* const* images, int count, TickView& tick);

// The tick's thread; never waits. A null or unknown image is a stop.
void PostMarkerStream(const void* image);

// Silence at once and the stream closed; returns when the render thread has
// ended. A second call, or one without an open stream, does nothing.
void CloseMarkerStream();

// The figures so far (streaming 0 without a stream).
MarkerStreamStats ReadMarkerStreamStats();

// The same for tools running inside the process (see output_stats.h).
extern "C" __declspec(dllexport) void __stdcall TkrReadOutputStats(MarkerStreamStats* out);
