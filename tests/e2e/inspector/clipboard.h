// The clipboard as another program sees it: the raw CF_TEXT bytes, putting
// text there, and holding it open so that a copy into it has to fail.
#pragma once
#include "args.h"
#include "json.h"

void read_clipboard(Json& j, const Args& args);
void set_clipboard(Json& j, const Args& args);
void hold_clipboard(const Args& args);
