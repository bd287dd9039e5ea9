#pragma once

#include <string>

namespace veldrin::rpc {

// The mime type of a path by the text after its last "." (case matters);
// empty when there is no dot or the extension is not known.
std::string LookupMimeType(const std::string& path);

}  // namespace veldrin::rpc
