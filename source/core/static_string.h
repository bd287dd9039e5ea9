#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace veldrin::core {

// An interned text: equal texts share one stored copy for the life of the
// process, so copying, comparing and hashing are pointer operations.
class StaticString {
 public:
  StaticString();  // the interned ""
  StaticString(const char* text);
  StaticString(const char* text, size_t length);
  // Up to the first NUL, not the string's full size.
  StaticString(const std::string& text);

  operator const char*() const { return text_; }
  const char* c_str() const { return text_; }

  bool operator==(StaticString other) const { return text_ == other.text_; }
  bool operator!=(StaticString other) const { return text_ != other.text_; }

  // FNV-1a over the bytes of the pointer.
  struct Hash {
    size_t operator()(StaticString value) const;
  };
  // The key conversion of maps keyed by interned names.
  struct ToStaticString {
    StaticString operator()(const char* text) const { return StaticString(text); }
    StaticString operator()(const std::string& text) const { return StaticString(text); }
    StaticString operator()(StaticString value) const { return value; }
  };

  // Adds the intern table's estimated bytes under "StaticString". Must run
  // while no other thread interns.
  static void ComputeMemoryUsage(std::map<std::string, size_t>& report);

 private:
  static const char* Intern(const char* text, size_t length);

  const char* text_;
};

}  // namespace veldrin::core
