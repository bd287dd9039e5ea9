#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <luabind/object.hpp>

#include "lib/lua/lua_headers.h"
#include "resources/script_compiler.h"

namespace veldrin::lua {
class ScriptHost;
}

namespace veldrin::res {

class LuaFileMapper;

// Runs script resources in the state that asks for them, under the chunk
// name "@" + path, so errors and debug information name the script. Owns
// a script host of its own, "compiler", and, with "lua.enable_cpu_profiler"
// at initialisation, the file mapper that indexes every script it loads.
class ResourceCompiler : public ScriptCompiler {
 public:
  ResourceCompiler();
  ~ResourceCompiler() override;
  ResourceCompiler(const ResourceCompiler&) = delete;
  ResourceCompiler& operator=(const ResourceCompiler&) = delete;

  // How the resource manager makes one.
  static std::unique_ptr<ScriptCompiler> Make();

  void Initialize() override;
  luabind::object LoadScript(lua_State* L, const std::string& path,
                             const std::string& text) override;
  SourceLineInfo MapSourceLine(const char* chunk, int line) override;
  bool FindSourceLine(const char* chunk, int line, SourceLineInfo* info) override;
  size_t GetMemorySize() const override;

  lua::ScriptHost* GetScriptHost() const { return _scriptHost.get(); }
  LuaFileMapper* GetFileMapper() const { return _luaFileMapper.get(); }

 private:
  std::unique_ptr<lua::ScriptHost> _scriptHost;
  // Declared after the host, so it goes first: it holds values of the
  // host's state.
  std::unique_ptr<LuaFileMapper> _luaFileMapper;
};

}  // namespace veldrin::res
