// Lua scripts: the manager opens them and hands out their text; the Lua host
// runs them.
#include "resources/resource_manager.h"

#include <atomic>
#include <stdexcept>

#include "core/log.h"
#include "resources/read_stream.h"

namespace veldrin::res {
namespace {

// Set once the Lua host has made its compiler, possibly while another
// thread asks for the memory report.
std::atomic<ResourceManager::CompilerFigure> compilerFigure{nullptr};

}  // namespace

void ResourceManager::SetCompilerFigure(CompilerFigure figure) { compilerFigure.store(figure); }

size_t ResourceManager::GetCompilerFigure() {
  // Before the first script there is no compiler and nothing to count.
  const CompilerFigure figure = compilerFigure.load();
  return figure ? figure() : 0;
}

// Only the opening is locked (inside OpenResource): the script runs after
// the text has left the manager.
std::string ResourceManager::ReadScript(const std::string& path) {
  LOG(lua.code, 5) << "loading script " << path;
  const std::shared_ptr<std::istream> in = OpenResource(path);
  if (!in->good()) throw std::logic_error("Could not open script file \"" + path + "\".");
  return ReadStreamContents(*in);
}

}  // namespace veldrin::res
