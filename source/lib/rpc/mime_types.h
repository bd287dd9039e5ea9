#pragma once

#include <string>
#include <string_view>

namespace veldrin::rpc {

// The mime type of a path by the text after its last "." (case matters);
// empty when there is no dot or the extension is not known.
std::string LookupMimeType(const std::string& path);

// The process's one copy of `mimeType` when it is a type LookupMimeType
// gives or "text/plain", else null. Most answers carry one of these, and
// several are too long for a string to hold without a heap block, so a
// holder may point at the shared copy instead of keeping its own.
const std::string* FindSharedMimeType(std::string_view mimeType);

}  // namespace veldrin::rpc
