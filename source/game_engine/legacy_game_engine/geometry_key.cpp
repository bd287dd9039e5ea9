#include "game_engine/legacy_game_engine/geometry_key.h"

#include <charconv>
#include <cstdio>

#include "absl/hash/hash.h"
#include "csg/color.h"
#include "csg/point.h"

namespace veldrin::game_engine {

uint64_t Fnv1a64(std::string_view bytes, uint64_t hash) {
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

void GeometryKey::Append(const char* name, std::string_view value) {
  const size_t start = _text.size();
  _text += name;
  _text += '=';
  _text += value;
  _text += ',';
  // FNV-1a runs byte by byte, so hashing only the new item from the old
  // value gives what hashing the whole text would.
  _hash = Fnv1a64(std::string_view(_text).substr(start), _hash);
}

void GeometryKey::Add(const char* name, const char* value) { Append(name, value ? value : ""); }

void GeometryKey::Add(const char* name, const std::string& value) { Append(name, value); }

void GeometryKey::Add(const char* name, bool value) { Append(name, value ? "1" : "0"); }

void GeometryKey::Add(const char* name, int value) { Append(name, std::to_string(value)); }

void GeometryKey::Add(const char* name, unsigned value) { Append(name, std::to_string(value)); }

void GeometryKey::Add(const char* name, int64_t value) { Append(name, std::to_string(value)); }

void GeometryKey::Add(const char* name, uint64_t value) { Append(name, std::to_string(value)); }

void GeometryKey::Add(const char* name, const csg::Color3& value) {
  char text[8];
  std::snprintf(text, sizeof(text), "#%02x%02x%02x", value.r, value.g, value.b);
  Append(name, text);
}

// The text a point prints ("(x, y, z)", fixed with 2 decimals), without
// a stream: building and imbuing one cost more than the rest of the key.
void GeometryKey::Add(const char* name, const csg::Point3& value) {
  char text[3 * 330 + 8];  // the widest fixed double is 309 digits
  char* end = text;
  *end++ = '(';
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      *end++ = ',';
      *end++ = ' ';
    }
    end = std::to_chars(end, text + sizeof(text), value.At(i), std::chars_format::fixed, 2).ptr;
  }
  *end++ = ')';
  Append(name, std::string_view(text, end - text));
}

size_t GeometryKey::Hash::operator()(const GeometryKey& key) const {
  return absl::Hash<uint64_t>{}(key.GetHash());
}

}  // namespace veldrin::game_engine
