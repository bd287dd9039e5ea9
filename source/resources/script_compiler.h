#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <luabind/object.hpp>

#include "lib/lua/lua_headers.h"
#include "resources/source_line_info.h"

namespace veldrin::res {

// The resource compiler as the resource manager sees it. The compiler runs
// a script host of its own, so it comes from the Lua host library above
// this one, which hands the manager a way to make it
// (`ResourceManager::SetCompilerFactory`).
class ScriptCompiler {
 public:
  virtual ~ScriptCompiler() = default;

  // Called once, right after the manager has stored the compiler.
  virtual void Initialize() = 0;
  // Compiles and runs `text` in L under the chunk name "@" + path; the
  // chunk's last result. Throws std::logic_error when it fails.
  virtual luabind::object LoadScript(lua_State* L, const std::string& path,
                                     const std::string& text) = 0;
  // The chunk and line must be known to the file mapper.
  virtual SourceLineInfo MapSourceLine(const char* chunk, int line) = 0;
  // False when there is no file mapper or it does not know the line.
  virtual bool FindSourceLine(const char* chunk, int line, SourceLineInfo* info) = 0;
  virtual size_t GetMemorySize() const = 0;
};

}  // namespace veldrin::res
