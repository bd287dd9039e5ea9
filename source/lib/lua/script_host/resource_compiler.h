#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <luabind/object.hpp>

#include "lib/lua/lua_headers.h"
#include "resources/source_line_info.h"

namespace veldrin::lua {
class ScriptHost;
}

namespace veldrin::res {

class LuaFileMapper;

// Runs script resources in the state that asks for them, under the chunk
// name "@" + path, so errors and debug information name the script. Owns
// a script host of its own, "compiler", and, with "lua.enable_cpu_profiler"
// at initialisation, the file mapper that indexes every script it loads.
// Threads may load scripts at once: only the file mapper, with the Lua of
// the compiler's own host that it runs, is used under a lock.
class ResourceCompiler {
 public:
  ResourceCompiler();
  ~ResourceCompiler();
  ResourceCompiler(const ResourceCompiler&) = delete;
  ResourceCompiler& operator=(const ResourceCompiler&) = delete;

  void Initialize();
  // The chunk's last result. Throws std::logic_error when the text does
  // not compile, the chunk fails, or it tries to suspend while it loads.
  luabind::object LoadScript(lua_State* L, const std::string& path, const std::string& text);
  SourceLineInfo MapSourceLine(const char* chunk, int line);
  // False when there is no file mapper or it does not know the line.
  bool FindSourceLine(const char* chunk, int line, SourceLineInfo* info);
  size_t GetMemorySize() const;

  lua::ScriptHost* GetScriptHost() const { return _scriptHost.get(); }
  LuaFileMapper* GetFileMapper() const { return _luaFileMapper.get(); }

 private:
  // Guards _luaFileMapper. Recursive: the mapper's Lua may load scripts,
  // which are indexed in turn on the same thread.
  mutable std::recursive_mutex _mutex;
  std::unique_ptr<lua::ScriptHost> _scriptHost;
  // Declared after the host, so it goes first: it holds values of the
  // host's state.
  std::unique_ptr<LuaFileMapper> _luaFileMapper;
  // While the profiler's mapper is being made: the scripts loaded
  // meanwhile (interned chunk names and texts), indexed once it exists.
  bool _keepUnindexed = false;
  std::vector<std::pair<const char*, std::string>> _unindexed;
};

}  // namespace veldrin::res
