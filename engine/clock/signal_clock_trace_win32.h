#pragma once
// Whether anyone can read the debug-output channel now: a debugger attached
// to the process, a kernel debugger, a debug-output listener (a viewer that
// opened the DBWIN buffer), or, under Wine, its debugstr channel switched
// on (WINEDEBUG=+debugstr prints each line). One question costs a round
// trip to the system's object namespace; TraceGate asks once a second.
bool DebugOutputHasReader();
