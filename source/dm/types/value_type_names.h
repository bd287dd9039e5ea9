#pragma once

#include <memory>

#include "csg/forward.h"

// Every type that value_types.def names, by name only: enough for a table
// of ids, which needs no complete type. The types of the layers above are
// declared here as well, so their rows can exist before their headers do.
namespace veldrin {
namespace core {
class StaticString;
}
namespace json {
class Node;
}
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

// The region boxes that exist on their own, allocated by type id and shared
// by other boxes, maps and sets.
using Region2iBox = Boxed<csg::Region2i, 1023>;
using Region3iBox = Boxed<csg::Region3i, 1024>;
using Region2Box = Boxed<csg::Region2, 1025>;
using Region3Box = Boxed<csg::Region3, 1026>;

using SharedRegion2iBox = std::shared_ptr<Region2iBox>;
using SharedRegion3iBox = std::shared_ptr<Region3iBox>;
using SharedRegion2Box = std::shared_ptr<Region2Box>;
using SharedRegion3Box = std::shared_ptr<Region3Box>;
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
