/*
 * Streams members in call order without buffering, keeping only a count of them to know when a
 * comma is due. Each Add writes the name, then the value. The outermost serializer writes its own
 * braces and holds the stream's former locale until it ends; for a nested one, Add writes the
 * braces.
 */
#include "lib/json/map_serializer.h"

#include <cmath>
#include <cstdio>

namespace veldrin::json {

MapSerializer::MapSerializer(std::ostream& out)
    : out_(out), outermost_(true), saved_(out.imbue(std::locale::classic())) {
  out_ << '{';
}

MapSerializer::MapSerializer(std::ostream& out, NestedTag) : out_(out), outermost_(false) {}

MapSerializer::~MapSerializer() {
  if (!outermost_) return;
  out_ << '}';
  out_.imbue(saved_);
}

void MapSerializer::Add(const std::string& name, const std::string& value) {
  WriteName(name);
  WriteString(value);
}

void MapSerializer::Add(const std::string& name, const char* value) {
  WriteName(name);
  WriteString(value ? value : "");
}

void MapSerializer::Add(const std::string& name, const std::function<void(MapSerializer&)>& fill) {
  WriteName(name);
  out_ << '{';
  {
    // Both serializers share the stream: a member added through the outer one while fill runs
    // would land inside the nested object.
    MapSerializer nested(out_, NestedTag{});
    if (fill) fill(nested);
  }
  out_ << '}';
}

void MapSerializer::WriteName(const std::string& name) {
  if (members_++ > 0) out_ << ',';
  WriteString(name);
  out_ << ':';
}

// Quotes and backslashes are escaped, and control characters written as
// \u escapes: names come from scripts, and a lone backslash would swallow
// the closing quote.
void MapSerializer::WriteString(const std::string& text) {
  out_ << '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out_ << '\\' << c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out_ << escaped;
    } else {
      out_ << c;
    }
  }
  out_ << '"';
}

void MapSerializer::WriteFloat(double value) {
  if (std::isfinite(value)) {
    // The number of digits follows the stream's own precision setting.
    out_ << value;
  } else {
    out_ << "null";
  }
}

}  // namespace veldrin::json
