#pragma once

// The converters of the value types between a Lua value and its value cell,
// one struct of two static functions per kind, instantiated per type by the
// registration. Each struct names its type as `Type`. The object model's
// own kinds (its selection's payload, the data store and its wrapper) are in
// om/instances/value_converters.h.
#include <memory>
#include <string>
#include <typeinfo>

#include "core/assert.h"
#include "core/random_number_generator.h"
#include "dm/store.h"
#include "dm/value_cells.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/convert.h"
#include "lib/typeinfo/type.h"
#include "protocols/geometry_values.h"
#include "protocols/store.pb.h"
#include "type_registry/random_number_generator_cell.h"

namespace veldrin::type_registry {

// The source name the converters' checks and refusals print.
inline constexpr const char* kConvertersFile = "source/type_registry/value_converters";

namespace detail {

// The store's Lua state, where every value is made.
lua_State* LuaStateOf(const dm::Store& store);
luabind::object Nil(lua_State* L);
// Logs "cannot marshall " + the type's name, a record without columns, and
// throws std::logic_error "not yet implemented: " + the converter's place.
[[noreturn]] void CannotMarshall(const std::type_info& type, int line);

// Moves one value between its message in the cell and the value itself.
template <typename T>
struct Payload;

#define VELDRIN_GEOMETRY_PAYLOAD(T, extension)                                 \
  template <>                                                                  \
  struct Payload<T> {                                                          \
    static void Save(const T& value, Protocol::Value* cell) {                  \
      protocol::SaveValue(value, cell->MutableExtension(Protocol::extension)); \
    }                                                                          \
    static void Load(const Protocol::Value& cell, T& value) {                  \
      protocol::LoadValue(cell.GetExtension(Protocol::extension), value);      \
    }                                                                          \
  };
VELDRIN_GEOMETRY_PAYLOAD(csg::Cube3i, cube3i)
VELDRIN_GEOMETRY_PAYLOAD(csg::Cube3, cube3f)
VELDRIN_GEOMETRY_PAYLOAD(csg::Cube2i, cube2i)
VELDRIN_GEOMETRY_PAYLOAD(csg::Rect2, cube2f)
VELDRIN_GEOMETRY_PAYLOAD(csg::Cube1i, cube1i)
VELDRIN_GEOMETRY_PAYLOAD(csg::Line1, cube1f)
VELDRIN_GEOMETRY_PAYLOAD(csg::Region3i, region3i)
VELDRIN_GEOMETRY_PAYLOAD(csg::Region3, region3f)
VELDRIN_GEOMETRY_PAYLOAD(csg::Region2i, region2i)
VELDRIN_GEOMETRY_PAYLOAD(csg::Region2, region2f)
VELDRIN_GEOMETRY_PAYLOAD(csg::Region1i, region1i)
VELDRIN_GEOMETRY_PAYLOAD(csg::Region1, region1f)
VELDRIN_GEOMETRY_PAYLOAD(csg::Point1i, point1i)
VELDRIN_GEOMETRY_PAYLOAD(csg::Point1, point1f)
VELDRIN_GEOMETRY_PAYLOAD(csg::Point2i, point2i)
VELDRIN_GEOMETRY_PAYLOAD(csg::Point2, point2f)
VELDRIN_GEOMETRY_PAYLOAD(csg::Point3i, point3i)
VELDRIN_GEOMETRY_PAYLOAD(csg::Point3, point3f)
VELDRIN_GEOMETRY_PAYLOAD(csg::Transform, transform)
VELDRIN_GEOMETRY_PAYLOAD(csg::Quaternion, quaternion)
VELDRIN_GEOMETRY_PAYLOAD(csg::Ray3, ray3f)
VELDRIN_GEOMETRY_PAYLOAD(csg::Color3, color)
VELDRIN_GEOMETRY_PAYLOAD(csg::Color4, color)
#undef VELDRIN_GEOMETRY_PAYLOAD

template <>
struct Payload<math::RandomNumberGenerator> {
  static void Save(const math::RandomNumberGenerator& value, Protocol::Value* cell) {
    SaveRandomNumberGenerator(cell, value);
  }
  static void Load(const Protocol::Value& cell, math::RandomNumberGenerator& value) {
    LoadRandomNumberGenerator(cell, value);
  }
};

template <typename X>
std::shared_ptr<X> Lock(const std::shared_ptr<X>& pointer) {
  return pointer;
}
template <typename X>
std::shared_ptr<X> Lock(const std::weak_ptr<X>& pointer) {
  return pointer.lock();
}

template <typename X>
int ObjectIdOf(const std::shared_ptr<X>& object) {
  return object ? object->GetObjectId() : 0;
}

}  // namespace detail

// A copy of the value, in the type's own message.
template <typename T>
struct ValueConverters {
  using Type = T;

  static void SaveValue(const dm::Store&, const luabind::object& value, Protocol::Value* cell,
                        int) {
    // The cast comes first: a value of another class leaves the cell alone.
    const T native = luabind::object_cast<T>(value);
    cell->set_type_id(typeinfo::Type<T>::id);
    detail::Payload<T>::Save(native, cell);
  }

  static void LoadValue(const dm::Store& store, const Protocol::Value& cell, luabind::object& value,
                        int) {
    const int typeId = cell.type_id();
    ASSERT_AT(typeId == typeinfo::Type<T>::id, kConvertersFile, __LINE__);
    T native;
    detail::Payload<T>::Load(cell, native);
    value = luabind::object(detail::LuaStateOf(store), native);
  }
};

// A data-model object by its id, resolved in the receiving store. P is the
// pointer form Lua holds: weak for entities, sensors and components, shared
// for the rest.
template <typename P>
struct ReferenceConverters;

template <typename X, template <typename> class P>
struct ReferenceConverters<P<X>> {
  using T = P<X>;
  using Type = T;

  static void SaveValue(const dm::Store&, const luabind::object& value, Protocol::Value* cell,
                        int) {
    const std::shared_ptr<X> object = detail::Lock(luabind::object_cast<T>(value));
    cell->set_type_id(typeinfo::Type<T>::id);
    dm::SaveObjectRef(cell, detail::ObjectIdOf(object));
  }

  static void LoadValue(const dm::Store& store, const Protocol::Value& cell, luabind::object& value,
                        int) {
    const int typeId = cell.type_id();
    ASSERT_AT(typeId == typeinfo::Type<T>::id, kConvertersFile, __LINE__);
    std::shared_ptr<X> object = store.FetchObject<X>(dm::LoadObjectRef(cell));
    lua_State* L = detail::LuaStateOf(store);
    if (!object) {
      value = detail::Nil(L);
      return;
    }
    T pointer(std::move(object));
    // A weak form owns nothing, not even while Lua makes its value.
    object.reset();
    value = luabind::object(L, pointer);
  }
};

// Types that have an id but never travel inside a Lua value: the marshaller
// writes scalars itself, and the others have no cell.
template <typename T>
struct UnsupportedConverters {
  using Type = T;

  static void SaveValue(const dm::Store&, const luabind::object&, Protocol::Value*, int) {
    detail::CannotMarshall(typeid(T), __LINE__);
  }

  static void LoadValue(const dm::Store&, const Protocol::Value&, luabind::object&, int) {
    detail::CannotMarshall(typeid(T), __LINE__);
  }
};

}  // namespace veldrin::type_registry
