#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <luabind/object.hpp>

#include "core/singleton.h"
#include "lib/lua/lua_headers.h"
#include "resources/source_line_info.h"

namespace veldrin::res {
class ResourceCompiler;
}

namespace veldrin::lua {

// Loads scripts of the mods into Lua states: the resource manager hands out
// the text, the resource compiler runs it. The compiler is made on first use
// and lives until the process ends. Used from the server's and the client's
// thread at once; no lock is held while a script runs.
class ScriptLoader : public core::Singleton<ScriptLoader> {
 public:
  ~ScriptLoader() override;

  // The chunk's last result, run in L under the chunk name "@" + path.
  // Throws res::InvalidFilePath for an unknown path, and std::logic_error
  // when the file cannot be opened, the chunk fails, or it tries to suspend
  // while it loads.
  luabind::object LoadScript(lua_State* L, const std::string& path);
  // The chunk name is the interned "@" + path that LoadScript used; the
  // line must be known to the compiler's file mapper.
  res::SourceLineInfo MapSourceLine(const char* chunk, int line);
  // The same without the check: false when the line is not known (or no
  // script was loaded yet).
  bool FindSourceLine(const char* chunk, int line, res::SourceLineInfo* info);
  // The compiler's figure of the resource manager's memory report; 0 before
  // there is a compiler.
  size_t GetCompilerMemorySize() const;

 private:
  friend class core::Singleton<ScriptLoader>;
  ScriptLoader();

  res::ResourceCompiler& EnsureResourceCompiler();

  std::mutex mutex_;  // held only while the compiler is made
  std::unique_ptr<res::ResourceCompiler> owned_;
  // Set once, right after the compiler is made and before it is
  // initialised; read by any thread without the lock.
  std::atomic<res::ResourceCompiler*> compiler_{nullptr};
};

}  // namespace veldrin::lua
