#pragma once

#include <string>
#include <typeinfo>

namespace veldrin::dm {

// The run-time name of a type after its last colon, without the blank the
// demangler puts after commas: "Region<int,3>", "int". Only for the headings
// of trace log lines; the text differs between compilers.
std::string ShortTypeName(const std::type_info& type);

}  // namespace veldrin::dm
