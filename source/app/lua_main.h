#pragma once

// The engine library's entry points, exported by name from brindlemoord.
#define VELDRIN_EXPORT __attribute__((visibility("default")))

extern "C" VELDRIN_EXPORT int lua_main(int argc, char** argv);
