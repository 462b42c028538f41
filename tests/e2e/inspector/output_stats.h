// The marker output's counters, read inside the program by the probe DLL.
#pragma once
#include "args.h"
#include "json.h"

void read_output_stats(Json& j, const Args& args);
