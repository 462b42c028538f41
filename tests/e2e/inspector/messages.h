// Acting on a window as the platform would (posting a system command or a
// message), and reading an edit control as its user sees it.
#pragma once
#include "args.h"
#include "json.h"

void send_message(Json& j, const Args& args);
void read_edit(Json& j, const Args& args);
void local_time(Json& j);
