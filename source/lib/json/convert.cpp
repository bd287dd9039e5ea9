// The scalar conversions of nodes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "lib/json/detail/rep.h"
#include "lib/json/node.h"

namespace veldrin::json {
namespace {

using detail::Access;

const detail::Rep& Number(const Node& node) {
  if (node.GetType() != JSON_NUMBER) throw InvalidJson("expected number value for node");
  return Access::Read(node);
}

// Integral and inside the 32-bit range, both ends included; anything else
// is a complaint of the tree, naming the member's key when it has one.
int IntegerOf(const Node& node, double value) {
  const std::string& key = node.GetName();
  const std::string where = key.empty() ? "" : " (key \"" + key + "\")";
  if (!(value >= -2147483648.0 && value <= 2147483647.0))
    detail::Complain("number out of the range of an integer" + where);
  if (std::trunc(value) != value) detail::Complain("number is not an integer" + where);
  return static_cast<int>(value);
}

Node Scalar(NodeType type) { return Node(type); }

}  // namespace

int Convert<int>::As(const Node& node) { return IntegerOf(node, Number(node).Number()); }
double Convert<double>::As(const Node& node) { return Number(node).Number(); }
float Convert<float>::As(const Node& node) { return static_cast<float>(Number(node).Number()); }

std::string Convert<std::string>::As(const Node& node) {
  if (node.GetType() != JSON_STRING) throw InvalidJson("expected string value for node");
  return std::string(Access::Read(node).Text());
}

core::StaticString Convert<core::StaticString>::As(const Node& node) {
  if (node.GetType() != JSON_STRING) throw InvalidJson("expected string value for node");
  // Up to the first zero byte, as for any std::string.
  const std::string_view text = Access::Read(node).Text();
  return core::StaticString(text.data(), std::min(text.find('\0'), text.size()));
}

bool Convert<bool>::As(const Node& node) {
  switch (node.GetType()) {
    case JSON_BOOL:
      return Access::Read(node).boolean;
    case JSON_NUMBER:
      return IntegerOf(node, Access::Read(node).Number()) != 0;
    case JSON_STRING:
      return Access::Read(node).Text() == "true";
    default:
      throw InvalidJson("expected number bool for node");
  }
}

Node Convert<int>::Encode(const int& value) { return Convert<double>::Encode(value); }
// Through the float's shortest text, so that 0.1f is written as 0.1 and
// still reads back as the same float.
Node Convert<float>::Encode(const float& value) {
  if (!std::isfinite(value)) return Convert<double>::Encode(value);
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double widened = value;
  std::from_chars(text, written.ptr, widened);
  return Convert<double>::Encode(widened);
}

Node Convert<double>::Encode(const double& value) {
  Node node = Scalar(JSON_NUMBER);
  Access::Write(node).number = value;
  return node;
}

Node Convert<bool>::Encode(const bool& value) {
  Node node = Scalar(JSON_BOOL);
  Access::Write(node).boolean = value;
  return node;
}

Node Convert<std::string>::Encode(const std::string& value) {
  Node node = Scalar(JSON_STRING);
  Access::Write(node).text = value;
  return node;
}

Node Convert<core::StaticString>::Encode(const core::StaticString& value) {
  return Convert<std::string>::Encode(value.c_str());
}

}  // namespace veldrin::json
