#include "lib/lua/script_host/script_loader.h"

#include "lib/lua/script_host/resource_compiler.h"
#include "resources/resource_manager.h"

namespace veldrin::lua {
namespace {

size_t CompilerFigure() { return ScriptLoader::GetInstance().GetCompilerMemorySize(); }

}  // namespace

ScriptLoader::ScriptLoader() = default;
ScriptLoader::~ScriptLoader() = default;

luabind::object ScriptLoader::LoadScript(lua_State* L, const std::string& path) {
  // The manager's lock is taken only while the text is read.
  const std::string text = res::ResourceManager::GetInstance().ReadScript(path);
  return EnsureResourceCompiler().LoadScript(L, path, text);
}

res::SourceLineInfo ScriptLoader::MapSourceLine(const char* chunk, int line) {
  return EnsureResourceCompiler().MapSourceLine(chunk, line);
}

bool ScriptLoader::FindSourceLine(const char* chunk, int line, res::SourceLineInfo* info) {
  res::ResourceCompiler* compiler = compiler_.load();
  return compiler != nullptr && compiler->FindSourceLine(chunk, line, info);
}

size_t ScriptLoader::GetCompilerMemorySize() const {
  const res::ResourceCompiler* compiler = compiler_.load();
  return compiler ? compiler->GetMemorySize() : 0;
}

// Stored before it is initialised: initialising loads scripts through this
// loader again, on this thread, which must find it. No lock is held while
// it initialises: that takes the resource manager's lock, which another
// thread may hold when it comes here. A failed initialisation leaves it
// stored and is not tried again.
res::ResourceCompiler& ScriptLoader::EnsureResourceCompiler() {
  if (res::ResourceCompiler* compiler = compiler_.load()) return *compiler;
  res::ResourceCompiler* made = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (res::ResourceCompiler* compiler = compiler_.load()) return *compiler;
    owned_ = std::make_unique<res::ResourceCompiler>();
    made = owned_.get();
    compiler_.store(made);
  }
  res::ResourceManager::SetCompilerFigure(&CompilerFigure);
  made->Initialize();
  return *made;
}

}  // namespace veldrin::lua
