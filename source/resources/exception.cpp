#include "resources/exception.h"

namespace veldrin::res {

InvalidAlias::InvalidAlias(const std::string& module, const std::string& alias)
    : Exception("'" + module + "' has no alias named '" + alias + "' in the manifest.") {}

InvalidFilePath::InvalidFilePath(const std::string& path)
    : Exception("invalid file path '" + path + "'.") {}

InvalidResourceException::InvalidResourceException(const std::string& path,
                                                   const std::string& reason)
    : Exception("invalid resource '" + path + "'. " + reason + ".") {}

}  // namespace veldrin::res
