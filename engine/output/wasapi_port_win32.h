#pragma once
// The audio device through WASAPI: a polled shared-mode stream on the
// default console output, in the device's mix format (32-bit float or 16-bit
// PCM, any channel count, the marker on the front left and right or the
// front centre only; other formats are not opened). The session opts
// out of communications ducking, so a call does not turn the markers down,
// is named for the volume mixer, and asks for raw processing (the device's
// enhancements bypassed) where the device allows it; each of these is
// skipped where the system lacks it. A change of the default output is
// reported through DefaultChanged. What it cannot see: latency the device
// adds without reporting it (Bluetooth, some USB and HDMI paths). A call
// that fails reports false and the caller drops the port; nothing is retried
// here.
#include "engine/output/audio_port.h"

#include <memory>

// Call on a thread that has COM initialised; use and destroy it there.
std::unique_ptr<AudioDevices> MakeWasapiDevices();
