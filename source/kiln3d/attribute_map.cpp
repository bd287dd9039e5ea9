#include "kiln3d/attribute_map.h"

#include "kiln3d/xml_document.h"

namespace Kiln3D {

AttributeMap::AttributeMap(const XmlNode& element) {
  if (element.isNull()) return;
  for (XmlAttribute a = element.firstAttribute(); !a.isNull(); a = a.next())
    set(a.name(), a.value());
}

std::string AttributeMap::attribute(const char* name, const std::string& fallback) const {
  const auto found = _values.find(name);
  return found == _values.end() ? fallback : found->second;
}

}  // namespace Kiln3D
