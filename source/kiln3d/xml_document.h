#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <rapidxml/rapidxml.hpp>

namespace Kiln3D {

class XmlAttribute {
 public:
  explicit XmlAttribute(const rapidxml::xml_attribute<>* attribute) : _attribute(attribute) {}

  bool isNull() const { return _attribute == nullptr; }
  XmlAttribute next() const;
  std::string name() const;
  std::string value() const;

 private:
  const rapidxml::xml_attribute<>* _attribute;
};

// A handle into an XmlDocument; valid only while the document lives.
class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(const rapidxml::xml_node<>* node) : _node(node) {}

  bool isNull() const { return _node == nullptr; }
  // Empty for text and CDATA nodes.
  std::string name() const;
  // An element's first text child (not CDATA); a text or CDATA node's value.
  std::string text() const;
  XmlNode parent() const;
  // A null name takes the first attribute.
  std::string attribute(const char* name, const std::string& fallback) const;
  bool hasAttribute(const char* name) const;
  // A null name matches any node, text nodes included.
  XmlNode firstChild(const char* name) const;
  XmlNode nextSibling(const char* name) const;
  XmlAttribute firstAttribute() const;
  void printTo(std::string& text) const;

 private:
  const rapidxml::xml_node<>* _node = nullptr;
};

// Owns a zero-terminated copy of the text and the tree parsed in place in
// it. Large (the parser's first pool lives inside): loaders keep it as a
// local of their load and copy out what they keep.
class XmlDocument {
 public:
  XmlDocument() = default;
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Any parse error leaves a null root: the reader's tolerant mode can hang
  // or read past the end on cut text.
  void parse(const char* data, int32_t size);
  XmlNode root() const;

 private:
  rapidxml::xml_document<> _tree;
  std::unique_ptr<char[]> _text;
  bool _parsed = false;
};

}  // namespace Kiln3D
