/*
 * Turns a type's demangled name into a short label by copying it without comma blanks, then
 * cutting it.
 */
#include "dm/type_text.h"

#include "core/demangled_name.h"

namespace veldrin::dm {

std::string ShortTypeName(const std::type_info& type) {
  const std::string name = core::DemangledName(type);
  std::string compact;
  for (size_t i = 0; i < name.size(); ++i) {
    compact += name[i];
    if (name[i] == ',' && i + 1 < name.size() && name[i + 1] == ' ') ++i;
  }
  // The last colon may lie inside template arguments: `a::B<c::D>` gives `D>`.
  const size_t colon = compact.rfind(':');
  return colon == std::string::npos ? compact : compact.substr(colon + 1);
}

}  // namespace veldrin::dm
