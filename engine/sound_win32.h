#pragma once
// Win32 side of the marker sounds, apart from the dialog: the resource
// lookup, the one platform player, and our sound worker thread.
#include <windows.h>

class TickView;

// FindResourceA (own executable, type "WAVE"), LoadResource, LockResource,
// in that order; each result is stored and passed on as it comes, so a
// missing sound leaves null handles and a null image.
void LoadWaveResource(const char* name, HRSRC& located, HGLOBAL& loaded, const void*& image);

// Starts the worker that hands requests to sndPlaySoundA, then the marker
// output for these images (images[i] is sound i + 1's), which places each
// marker ahead from what tick shows while a stream plays; while none does,
// requests go to the worker. Call before the timer starts. Without a
// worker, such requests are made directly by the caller.
void StartSoundWorker(const void* const* images, int count, TickView& tick);

// Timer thread: play this image from its start in place of any other; a null
// image is a stop request. Never waits.
void PostSignalSound(const void* image);

// After the timer has stopped: ends whatever plays and the worker with it;
// returns once the stop has been made (or after about a second for each
// of the two when the platform holds it up), after which no start can
// follow. A second call does nothing.
void StopSoundWorker();
