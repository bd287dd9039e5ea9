#pragma once

#include <memory>
#include <string>

// The classes named by the id table; declarations are all the ids need.
namespace veldrin {
namespace core {
class StaticString;
}
namespace csg {
template <typename S, int D>
class Point;
template <typename S, int D>
class Cube;
template <typename S, int D>
class Region;
class Transform;
class Quaternion;
class Ray3;
class Color3;
class Color4;
}  // namespace csg
namespace math {
class RandomNumberGenerator;
}
namespace lua {
class DataObject;
}
namespace dm {
template <typename T, int N>
class Boxed;
class NumberMap;
class StringMap;
class Point2Map;
class Point3Map;
}  // namespace dm
namespace om {
class Selection;
class Entity;
class Effect;
class Sensor;
class DataStore;
class ModelLayer;
class ErrorBrowser;
class Clock;
class EntityContainer;
class Mob;
class ModelVariants;
class RegionCollisionShape;
class MovementGuardShape;
class MovementModifierShape;
class Terrain;
class VerticalPathingRegion;
class EffectList;
class RenderInfo;
class SensorList;
class Destination;
class UnitInfo;
class Item;
class ModList;
class DataStoreRefWrapper;
}  // namespace om
}  // namespace veldrin

namespace veldrin::typeinfo {

// The fixed value type id of T. Only the types of type_ids.def have one; no
// table maps types to ids at run time.
template <typename T>
struct Type;

#define VELDRIN_VALUE_TYPE(ID, IN_LUA, ...)     \
  template <>                                   \
  struct Type<__VA_ARGS__> {                    \
    static constexpr int id = ID;               \
    static constexpr bool inLua = IN_LUA;       \
    /* Set once, by the type's registration. */ \
    static inline bool registered = false;      \
  };
#include "lib/typeinfo/type_ids.def"

// Exposed as "__get_userdata_type_id" by the Lua class of every type whose
// row says so.
template <typename T>
int GetUserdataTypeId() {
  return Type<T>::id;
}

}  // namespace veldrin::typeinfo
