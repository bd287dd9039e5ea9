#pragma once

#include <string>
#include <typeinfo>

namespace veldrin::dm {

// The run-time name of a type after its last colon, without the blank the
// demangler puts after commas: "Region<int,3>,1024> >", "allocator<char> >".
// The log lines of the containers and their traces name their types so.
std::string ShortTypeName(const std::type_info& type);

}  // namespace veldrin::dm
