#pragma once

#include <functional>
#include <locale>
#include <ostream>
#include <string>
#include <type_traits>

namespace veldrin::json {

// Writes one compact JSON object straight onto a stream: "{" when made,
// "}" when destroyed, one member per call. Numbers always use the classic
// punctuation, whatever the stream's locale; the stream gets its own locale
// back when the outermost serializer ends. A number that is not finite is
// written as null, since no JSON reader takes "inf" or "nan".
class MapSerializer {
 public:
  explicit MapSerializer(std::ostream& out);
  ~MapSerializer();
  MapSerializer(const MapSerializer&) = delete;
  MapSerializer& operator=(const MapSerializer&) = delete;

  template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
  void Add(const std::string& name, T value) {
    WriteName(name);
    if constexpr (std::is_floating_point_v<T>) {
      WriteFloat(static_cast<double>(value));
    } else {
      out_ << +value;  // + so that a char is written as a number
    }
  }
  void Add(const std::string& name, const std::string& value);
  void Add(const std::string& name, const char* value);

  // The callback fills the nested object through a serializer of its own,
  // whose members are counted afresh.
  void Add(const std::string& name, const std::function<void(MapSerializer&)>& fill);

 private:
  struct NestedTag {};
  MapSerializer(std::ostream& out, NestedTag);

  void WriteName(const std::string& name);
  void WriteString(const std::string& text);
  void WriteFloat(double value);

  std::ostream& out_;
  bool outermost_;
  std::locale saved_;
  int members_ = 0;
};

}  // namespace veldrin::json
