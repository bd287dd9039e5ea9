/*
 * Gives modules a default whole-file read on top of OpenFile; when nothing opens, `bytes` is left
 * as it was.
 */
#include "resources/module.h"

#include "resources/read_stream.h"

namespace veldrin::res {

bool IModule::ReadFile(const std::string& path, std::string& bytes) {
  const std::shared_ptr<std::istream> stream = OpenFile(path);
  if (!stream) return false;
  bytes = ReadRestOfStream(*stream);
  return true;
}

}  // namespace veldrin::res
