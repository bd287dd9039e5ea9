// Requiring scripts of the mods: each runs once per host, and its result is
// kept under the script's resolved path.
#include "lib/lua/script_host/script_host.h"

#include <exception>

#include "core/log.h"
#include "lib/lua/script_host/script_loader.h"
#include "resources/resource_manager.h"

namespace veldrin::lua {
namespace {

luabind::object Nil(lua_State* L) {
  lua_pushnil(L);
  luabind::object nil(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return nil;
}

// The CPU report names functions through the compiler's file mapper.
CpuProfileNode::SourceMapper LoaderSourceMapper() {
  return [](const char* file, int line, const char** name, int* first, int* last) {
    res::SourceLineInfo info{};
    if (!ScriptLoader::GetInstance().FindSourceLine(file, line, &info)) return false;
    *name = info.name;
    *first = info.first;
    *last = info.last;
    return true;
  };
}

}  // namespace

// "a..b." and "a.b" are the same module: empty pieces are dropped.
luabind::object ScriptHost::Require(const std::string& name) {
  std::string path;
  std::string::size_type start = 0;
  while (start <= name.size()) {
    std::string::size_type end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    if (end > start) {
      if (!path.empty()) path += '/';
      path.append(name, start, end - start);
    }
    start = end + 1;
  }
  return RequireScript(path + ".lua");
}

luabind::object ScriptHost::RequireScript(const std::string& path) {
  res::ResourceManager& resources = res::ResourceManager::GetInstance();
  std::string resolved;
  try {
    resolved = resources.GetScriptPath(path);
  } catch (const std::exception&) {
    LOG(lua.code, 8) << "could not find path for lua script \"" << path << "\".";
    return Nil(L_);
  }
  const auto found = required_scripts_.find(resolved);
  if (found != required_scripts_.end()) return found->second;

  LOG(lua.code, 5) << "requiring script " << resolved;
  if (!source_mapper_) source_mapper_ = LoaderSourceMapper();
  // Nil while it runs: a script that requires itself gets nil, and so does
  // every later require of a script that failed.
  required_scripts_[resolved] = Nil(L_);
  luabind::object result = ScriptLoader::GetInstance().LoadScript(L_, resolved);
  required_scripts_[resolved] = result;
  return result;
}

}  // namespace veldrin::lua
