#pragma once

#include <string>
#include <typeinfo>

namespace veldrin::core {

// The compiler's run-time name of a type, demangled; the raw name when it
// cannot be. Its text differs between compilers: never use it for a name
// that a file, a peer or a script sees.
std::string DemangledName(const std::type_info& type);

}  // namespace veldrin::core
