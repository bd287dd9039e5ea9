#pragma once

namespace veldrin::platform {

// True when a tracer is attached (TracerPid in /proc/self/status).
bool IsDebuggerAttached();

// Stops in the attached debugger; the program goes on when it continues.
void BreakIntoDebugger();

}  // namespace veldrin::platform
