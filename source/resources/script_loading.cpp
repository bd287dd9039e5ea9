// Lua scripts: the manager opens them and owns the resource compiler that
// runs them.
#include "resources/resource_manager.h"

#include <atomic>
#include <stdexcept>

#include "core/log.h"
#include "resources/read_stream.h"

namespace veldrin::res {
namespace {

// Set by every script host, possibly from two threads at once.
std::atomic<ResourceManager::CompilerFactory> compilerFactory{nullptr};

}  // namespace

void ResourceManager::SetCompilerFactory(CompilerFactory factory) { compilerFactory.store(factory); }

luabind::object ResourceManager::LoadScript(lua_State* L, const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LOG(lua.code, 5) << "loading script " << path;
  const std::shared_ptr<std::istream> in = OpenResource(path);
  if (!in->good()) throw std::logic_error("Could not open script file \"" + path + "\".");
  const std::string text = ReadStreamContents(*in);
  EnsureResourceCompiler();
  return compiler_->LoadScript(L, path, text);
}

SourceLineInfo ResourceManager::MapSourceLine(const char* chunk, int line) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EnsureResourceCompiler();
  return compiler_->MapSourceLine(chunk, line);
}

bool ResourceManager::FindSourceLine(const char* chunk, int line, SourceLineInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return compiler_ && compiler_->FindSourceLine(chunk, line, info);
}

// Stored before it is initialised: initialising loads scripts through this
// manager again (same thread, same lock), which must find it. A failed
// initialisation leaves it stored and is not tried again.
void ResourceManager::EnsureResourceCompiler() {
  if (compiler_) return;
  const CompilerFactory factory = compilerFactory.load();
  if (factory == nullptr) throw std::logic_error("no resource compiler: no script host was made");
  compiler_ = factory();
  compiler_->Initialize();
}

}  // namespace veldrin::res
