#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "csg/point.h"

namespace veldrin::json {
class Node;
}
namespace veldrin::csg {
class Transform;
}

namespace veldrin::res {

// One skeletal animation: a 48-byte header, the bone names, then one
// 40-byte pose per bone per frame at 30 frames per second. Immutable, so any
// number of threads may pose it at once.
class Animation {
 public:
  using PoseCallback = std::function<void(const std::string& bone, const csg::Transform& pose)>;

  Animation(std::string data, std::string name);

  // True only when the whole layout is consistent: header, a terminated
  // name table holding exactly the bones, and every pose record inside the
  // block. Blocks read back from a cache go through this first.
  bool IsValid() const;

  // The block of a parsed animation document; throws json::InvalidJson on
  // a document of the wrong shape.
  static std::string JsonToBinary(const json::Node& document);

  int GetDuration() const;  // milliseconds
  csg::Point<double, 3> GetReposition() const;
  const std::string& GetName() const { return _name; }

  // Poses every bone at `time` milliseconds, looping.
  void MoveNodes(int time, float scale, const PoseCallback& callback) const;
  // Poses every bone at a fraction of the animation's length.
  void Evaluate(float offset, float scale, const PoseCallback& callback) const;

  size_t GetMemorySize() const { return static_cast<size_t>(_len) + sizeof(*this); }

 private:
  uint32_t HeaderWord(int index) const;

  std::string _data;
  const char* _base;
  int32_t _len;
  std::string _name;
};

std::ostream& operator<<(std::ostream& out, const Animation& animation);

}  // namespace veldrin::res
