#include "kiln3d/xml_document.h"

#include <cstring>
#include <iterator>

#include <rapidxml/rapidxml_print.hpp>

namespace Kiln3D {

namespace {

std::string Text(const char* text, size_t size) { return std::string(text, size); }

bool Matches(const rapidxml::xml_node<>* node, const char* name) {
  if (!name) return true;
  const size_t size = std::strlen(name);
  return node->type() == rapidxml::node_element && node->name_size() == size &&
         std::memcmp(node->name(), name, size) == 0;
}

}  // namespace

XmlAttribute XmlAttribute::next() const {
  return XmlAttribute(_attribute ? _attribute->next_attribute() : nullptr);
}

std::string XmlAttribute::name() const {
  return _attribute ? Text(_attribute->name(), _attribute->name_size()) : std::string();
}

std::string XmlAttribute::value() const {
  return _attribute ? Text(_attribute->value(), _attribute->value_size()) : std::string();
}

std::string XmlNode::name() const {
  if (!_node || _node->type() != rapidxml::node_element) return std::string();
  return Text(_node->name(), _node->name_size());
}

std::string XmlNode::text() const {
  if (!_node) return std::string();
  if (_node->type() == rapidxml::node_data || _node->type() == rapidxml::node_cdata)
    return Text(_node->value(), _node->value_size());
  for (const rapidxml::xml_node<>* child = _node->first_node(); child;
       child = child->next_sibling()) {
    if (child->type() == rapidxml::node_data) return Text(child->value(), child->value_size());
  }
  return std::string();
}

XmlNode XmlNode::parent() const {
  const rapidxml::xml_node<>* parent = _node ? _node->parent() : nullptr;
  // The document itself is no node of the file.
  if (parent && parent->type() == rapidxml::node_document) parent = nullptr;
  return XmlNode(parent);
}

std::string XmlNode::attribute(const char* name, const std::string& fallback) const {
  if (!_node) return fallback;
  for (const rapidxml::xml_attribute<>* a = _node->first_attribute(); a; a = a->next_attribute()) {
    if (!name ||
        (a->name_size() == std::strlen(name) && std::memcmp(a->name(), name, a->name_size()) == 0))
      return Text(a->value(), a->value_size());
  }
  return fallback;
}

bool XmlNode::hasAttribute(const char* name) const {
  return _node && name && _node->first_attribute(name, std::strlen(name)) != nullptr;
}

XmlNode XmlNode::firstChild(const char* name) const {
  if (!_node) return XmlNode();
  for (const rapidxml::xml_node<>* child = _node->first_node(); child;
       child = child->next_sibling()) {
    if (Matches(child, name)) return XmlNode(child);
  }
  return XmlNode();
}

XmlNode XmlNode::nextSibling(const char* name) const {
  if (!_node) return XmlNode();
  for (const rapidxml::xml_node<>* sibling = _node->next_sibling(); sibling;
       sibling = sibling->next_sibling()) {
    if (Matches(sibling, name)) return XmlNode(sibling);
  }
  return XmlNode();
}

XmlAttribute XmlNode::firstAttribute() const {
  return XmlAttribute(_node ? _node->first_attribute() : nullptr);
}

void XmlNode::printTo(std::string& text) const {
  if (_node) rapidxml::print(std::back_inserter(text), *_node);
}

XmlDocument::~XmlDocument() {
  // The tree points into the text: drop the text, then the node storage.
  _text.reset();
  _tree.clear();
}

void XmlDocument::parse(const char* data, int32_t size) {
  _tree.clear();
  _parsed = false;
  const size_t length = size > 0 ? static_cast<size_t>(size) : 0;
  _text.reset(new char[length + 1]);
  if (length) std::memcpy(_text.get(), data, length);
  _text[length] = '\0';
  try {
    _tree.parse<rapidxml::parse_default>(_text.get());
    _parsed = true;
  } catch (const rapidxml::parse_error&) {
    _tree.clear();
  }
}

XmlNode XmlDocument::root() const {
  if (!_parsed) return XmlNode();
  for (const rapidxml::xml_node<>* node = _tree.first_node(); node; node = node->next_sibling()) {
    if (node->type() == rapidxml::node_element) return XmlNode(node);
  }
  return XmlNode();
}

}  // namespace Kiln3D
