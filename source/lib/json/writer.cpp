// The compact and formatted texts of objects and arrays.
#include <charconv>
#include <cmath>
#include <string_view>

#include "lib/json/detail/number_text.h"
#include "lib/json/detail/rep.h"
#include "lib/json/node.h"
#include "lib/json/write_string.h"

namespace veldrin::json {

// JSON has no form for numbers that are not finite.
void detail::WriteNumber(double value, std::string& out) {
  if (!std::isfinite(value)) detail::Complain("Writing a number that is not finite");
  char text[64];
  std::to_chars_result written;
  if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0) {
    written = std::to_chars(text, text + sizeof text, static_cast<int64_t>(value));
  } else {
    written = std::to_chars(text, text + sizeof text, value);
  }
  out.append(text, static_cast<size_t>(written.ptr - text));
}

namespace {

using detail::Access;

class Writer {
 public:
  Writer(std::string& out, bool formatted) : out_(out), formatted_(formatted) {}

  void Value(const Node& node, int depth) {
    const detail::Rep& rep = Access::Read(node);
    switch (rep.Type()) {
      case JSON_NULL:
        out_ += "null";
        break;
      case JSON_BOOL:
        out_ += rep.boolean ? "true" : "false";
        break;
      case JSON_NUMBER:
        detail::WriteNumber(rep.Number(), out_);
        break;
      case JSON_STRING:
        AppendQuoted(rep.Text(), out_);
        break;
      case JSON_ARRAY:
      case JSON_NODE:
        Container(rep, depth);
        break;
    }
  }

 private:
  void Container(const detail::Rep& rep, int depth) {
    const bool object = rep.Type() == JSON_NODE;
    out_ += object ? '{' : '[';
    bool first = true;
    const Node* const children = rep.Children();
    const size_t count = rep.ChildCount();
    for (const Node* child = children; child != children + count; ++child) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      if (object) {
        AppendQuoted(child->GetName(), out_);
        out_ += formatted_ ? " : " : ":";
      }
      Value(*child, depth + 1);
    }
    if (count != 0) NewLine(depth);
    out_ += object ? '}' : ']';
  }

  void NewLine(int depth) {
    if (!formatted_) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth), '\t');
  }

  std::string& out_;
  bool formatted_;
};

std::string WriteContainer(const Node& node, bool formatted, size_t reserve) {
  if (node.GetType() != JSON_ARRAY && node.GetType() != JSON_NODE)
    detail::Complain("Writing a non-writable node");
  std::string out;
  out.reserve(reserve);
  Writer(out, formatted).Value(node, 0);
  return out;
}

}  // namespace

std::string Node::Write() const { return WriteContainer(*this, false, 1024); }
std::string Node::WriteFormatted() const { return WriteContainer(*this, true, 2048); }

void AppendQuoted(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs of bytes that stand as they are go in one piece.
  size_t plainFrom = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plainFrom, i - plainFrom);
    plainFrom = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[(c >> 4) & 15];
        out += kHex[c & 15];
    }
  }
  out.append(text.data() + plainFrom, text.size() - plainFrom);
  out += '"';
}

}  // namespace veldrin::json
