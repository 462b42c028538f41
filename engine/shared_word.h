#pragma once
// The old name of shared_bool.h, still included by the framework's modal
// test; drop it once that includes shared_bool.h.
#include "engine/shared_bool.h"
