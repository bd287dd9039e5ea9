#pragma once

#include <functional>

namespace veldrin::lua {

// Loads the Lua runtime library from the engine's own folder, fills the
// entry table behind the Lua C API functions, settles the JIT flag and
// starts the Lua caching allocator. Once per process, before any Lua state
// exists.
void LoadLuaDll();

// Whether Lua states run with a JIT; always false here.
bool IsJitEnabled();

namespace detail {

// Reads a boolean setting: key, default.
using ReadBoolSetting = std::function<bool(const char* key, bool fallback)>;

// LoadLuaDll with the settings read through `readBool`.
void LoadLuaRuntime(const ReadBoolSetting& readBool);

// The runtime library's file, looked up in the folder of the object that
// loads it (the engine library's folder).
inline constexpr const char* kLuaRuntimeName = "liblua-5.1.5.so";

// Fills every entry from `library` (a dlopen handle; null leaves every
// entry empty). Only the loader and tests that stand in another runtime
// call it.
void BindLuaEntries(void* library);

}  // namespace detail
}  // namespace veldrin::lua
