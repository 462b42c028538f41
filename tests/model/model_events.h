#pragma once
// Events that happen to a simulated device or to our process, as the
// scenarios' table and the random run schedule them: each a Setup that
// plans its event at a time after the start.
#include "model_run.h"

#include <vector>

namespace model {

Setup All(std::vector<Setup> each);

// Wine: from `after` the start on, the stream's count says `seconds` more
// than has played; the audio does not move.
Setup CountAheadAt(double after, double seconds);
// The first reading from `after` on is `seconds` off; the audio does not move.
Setup BadReadingAt(int64_t after, double seconds);
// The audio jumps `seconds` ahead, the position with it.
Setup SkipAt(int64_t after, double seconds);
// Our process held for each span at its time after the start.
Setup HoldsAt(std::vector<Hold> holds);
// The render thread alone held `span` at `after`.
Setup RenderThreadHeldAt(int64_t after, int64_t span);

}  // namespace model
