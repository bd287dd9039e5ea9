#pragma once

#include <map>
#include <string>

namespace Kiln3D {

class XmlNode;

// The attributes of a scene-graph element by name, as the node types' parse
// functions read them. When a name occurs twice the last value wins.
class AttributeMap {
 public:
  AttributeMap() = default;
  explicit AttributeMap(const XmlNode& element);

  void set(const std::string& name, std::string value) { _values[name] = std::move(value); }
  void erase(const std::string& name) { _values.erase(name); }
  bool hasAttribute(const char* name) const { return _values.count(name) != 0; }
  std::string attribute(const char* name, const std::string& fallback) const;

 private:
  std::map<std::string, std::string> _values;
};

}  // namespace Kiln3D
