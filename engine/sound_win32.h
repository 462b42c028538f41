#pragma once
// The marker output on Win32: the WAVE resources of the executable, and the
// way a chosen marker reaches the speaker. While a WASAPI stream plays
// (stream_win32.h) each marker is written into it ahead of its edge; while
// none does, sndPlaySoundA plays the in-memory image, called from a worker
// thread of ours because the platform's player may block its caller. Either
// way the tick never waits. It plays only the five images it was given,
// and reports nothing: a missing image makes its seconds silent, a device
// that fails or is absent leaves the output silent until one comes back.
#include "engine/sound_set.h"

#include <windows.h>

class SignalOwner;

// FindResourceA (own executable, type "WAVE"), LoadResource, LockResource,
// in that order; each result is stored and passed on as it comes, so a
// missing sound leaves null handles and a null image.
void LoadWaveResource(const char* name, HRSRC& located, HGLOBAL& loaded, const void*& image);

// Starts the worker that hands requests to sndPlaySoundA, then the marker
// stream for these images (images[id - 1] is sound id's), which places each
// marker ahead, choosing it with the owner's switches as they are then,
// while the signal clock runs. Call before the clock starts; the images and
// the owner must outlive the output. Without a worker, requests made while
// no stream plays go to the player from the caller's thread.
void OpenMarkerOutput(const void* const (&images)[kSoundCount], const SignalOwner& owner);

// Timer thread: play this sound from its start in place of any other. A
// sound whose image is missing is a stop request, so its second is silent;
// anything but the five does nothing. Never waits.
void PostMarker(SoundId id);

// After the clock has stopped: ends whatever plays, the stream and the
// worker; returns once the stop has been made (or after about a second for
// each of the two when the platform holds it up), after which no start can
// follow. A second call does nothing.
void CloseMarkerOutput();
