#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "csg/cube.h"
#include "csg/point.h"

namespace Protocol {
class Selection;
}
namespace luabind::adl {
class object;
}

namespace veldrin::om {

// What an effect parameter refers to: entities, a block, a box, a text, a
// number or a typed object reference. A plain value, copied whole.
class Selection {
 public:
  enum Flags : uint32_t {
    HAS_BLOCK = 0x01,
    HAS_POINTS = 0x04,
    HAS_BOUNDS = 0x08,
    HAS_OBJECT = 0x10,
    HAS_STRING = 0x20,
    HAS_NUMBER = 0x40,
  };

  void SetBlock(const csg::Point3i& block);
  void SetPoints(const csg::Point3& a, const csg::Point3& b);
  void SetBounds(const csg::Cube3i& bounds);
  // Each at most once; a second one fails a check, then replaces the first.
  void SetString(const std::string& text);
  void SetNumber(int32_t number);
  void AddEntity(int32_t objectId);

  bool HasBlock() const { return (_flags & HAS_BLOCK) != 0; }
  bool HasPoints() const { return (_flags & HAS_POINTS) != 0; }
  bool HasBounds() const { return (_flags & HAS_BOUNDS) != 0; }
  bool HasObject() const { return (_flags & HAS_OBJECT) != 0; }
  bool HasString() const { return (_flags & HAS_STRING) != 0; }
  bool HasNumber() const { return (_flags & HAS_NUMBER) != 0; }
  bool HasEntities() const { return !_entities.empty(); }

  uint32_t GetFlags() const { return _flags; }
  const csg::Point3i& GetBlock() const { return _block; }
  const csg::Point3& GetPointA() const { return _pointA; }
  const csg::Point3& GetPointB() const { return _pointB; }
  const csg::Cube3i& GetBounds() const { return _bounds; }
  const std::string& GetString() const { return _string; }
  int32_t GetNumber() const { return _number; }
  const std::vector<int32_t>& GetEntities() const { return _entities; }
  int32_t GetObjectType() const { return _objectType; }
  int32_t GetObjectId() const { return _objectId; }

  // The parts keep their contents; only the flags go.
  void Clear() { _flags = 0; }

  // One Lua value: a live entity, a string, a number (as an integer) or a
  // boolean (1 or 0). An expired entity leaves the selection empty; any
  // other value is logged as an error and leaves it empty too.
  void SetLuaValue(const luabind::adl::object& value);

  // Into a freshly made selection.
  void LoadValue(const Protocol::Selection& msg);
  // Only what is set; of the entities only the first, and never the points.
  void SaveValue(Protocol::Selection* msg) const;

 private:
  uint32_t _flags = 0;
  int32_t _number = 0;
  csg::Point3i _block;
  csg::Point3 _pointA;
  csg::Point3 _pointB;
  csg::Cube3i _bounds;
  std::string _string;
  std::vector<int32_t> _entities;
  int32_t _objectType = 0;
  int32_t _objectId = 0;
};

// "(Selection ...)", whatever it holds.
std::ostream& operator<<(std::ostream& out, const Selection& selection);

}  // namespace veldrin::om
