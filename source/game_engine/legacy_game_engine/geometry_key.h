#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "csg/forward.h"

namespace veldrin::game_engine {

inline constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;

// FNV-1a (64-bit) of the bytes, continued from `hash`.
uint64_t Fnv1a64(std::string_view bytes, uint64_t hash = kFnvOffsetBasis);

// The key of the geometry caches: "name=value," items, and the FNV-1a hash
// of the whole text, carried forward as items are added. Keys are equal
// when their hashes are; the text is for logs and memory reports.
class GeometryKey {
 public:
  void Add(const char* name, const char* value);
  void Add(const char* name, const std::string& value);
  void Add(const char* name, bool value);  // 1 or 0
  void Add(const char* name, int value);
  void Add(const char* name, unsigned value);
  void Add(const char* name, int64_t value);
  void Add(const char* name, uint64_t value);
  void Add(const char* name, const csg::Color3& value);  // "#rrggbb", lower case
  void Add(const char* name, const csg::Point3& value);  // as points print

  const std::string& GetText() const { return _text; }
  uint64_t GetHash() const { return _hash; }

  bool operator==(const GeometryKey& o) const { return _hash == o._hash; }
  bool operator!=(const GeometryKey& o) const { return _hash != o._hash; }

  // The FNV value mixed: hash tables want every bit to count.
  struct Hash {
    size_t operator()(const GeometryKey& key) const;
  };

 private:
  void Append(const char* name, std::string_view value);

  std::string _text;
  uint64_t _hash = kFnvOffsetBasis;
};

}  // namespace veldrin::game_engine
