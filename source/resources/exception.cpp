/*
 * Puts together the message text of each resource failure from the names passed in and hands it to
 * the base exception, so a throw site supplies only the parts that vary.
 */
#include "resources/exception.h"

namespace veldrin::res {

InvalidAlias::InvalidAlias(const std::string& module, const std::string& alias)
    : Exception("'" + module + "' has no alias named '" + alias + "' in the manifest.") {}

InvalidAlias::InvalidAlias(const std::string& module, const std::string& alias,
                           const std::string& kind)
    : Exception("'" + module + "' alias '" + alias + "' in the manifest is " + kind +
                ", not a path.") {}

InvalidFilePath::InvalidFilePath(const std::string& path)
    : Exception("invalid file path '" + path + "'.") {}

// The full stop after `reason` is added here: "a -> b" ends the message as "a -> b.".
InvalidResourceException::InvalidResourceException(const std::string& path,
                                                   const std::string& reason)
    : Exception("invalid resource '" + path + "'. " + reason + ".") {}

}  // namespace veldrin::res
