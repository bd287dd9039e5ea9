#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "core/static_string.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "dm/object.h"
#include "dm/store.h"
#include "lib/json/node.h"

namespace veldrin::dm {

// The value cell of one value: which extension of Protocol::Value carries it
// and how. A value writes the same cell wherever it is written (boxes, map
// keys and values, set elements, buffered traces), and the writer is handed
// a cell without a value extension. Reading an absent extension yields the
// type's default; only the JSON cell checks its content. `type` is the
// serialization type; only the Lua-valued cells look at it.
template <typename T, typename = void>
struct SaveImpl;
template <typename T, typename = void>
struct LoadImpl;

// The object id of a referenced object, 0 for none. Always written.
void SaveObjectRef(Protocol::Value* cell, ObjectId id);
ObjectId LoadObjectRef(const Protocol::Value& cell);

void SaveInteger(Protocol::Value* cell, int32_t value);
int32_t LoadInteger(const Protocol::Value& cell);

#define VELDRIN_DM_DECLARE_CELL(T)                                                              \
  template <>                                                                                   \
  struct SaveImpl<T> {                                                                          \
    static void SaveValue(const Store& store, int type, Protocol::Value* cell, const T& value); \
  };                                                                                            \
  template <>                                                                                   \
  struct LoadImpl<T> {                                                                          \
    static void LoadValue(const Store& store, int type, const Protocol::Value& cell, T& value); \
  };
#define VELDRIN_DM_CELL_TYPE(T) VELDRIN_DM_DECLARE_CELL(T)
#include "dm/types/cell_types.def"
#undef VELDRIN_DM_DECLARE_CELL

// Enumerations travel as their number in `integer`, loaded without a range
// check.
template <typename T>
struct SaveImpl<T, std::enable_if_t<std::is_enum_v<T>>> {
  static void SaveValue(const Store&, int, Protocol::Value* cell, const T& value) {
    SaveInteger(cell, static_cast<int32_t>(value));
  }
};
template <typename T>
struct LoadImpl<T, std::enable_if_t<std::is_enum_v<T>>> {
  static void LoadValue(const Store&, int, const Protocol::Value& cell, T& value) {
    value = static_cast<T>(LoadInteger(cell));
  }
};

// In a save every object a reference names is in the file (a replica's
// update may name one that comes later): one that is not fails the load.
void RefuseUnresolvedRef(const Store& store, int type, ObjectId id);

// References resolve against the objects the store already holds: in an
// update, an id that names no live object of that class loads as empty,
// for good.
template <typename X>
struct SaveImpl<std::shared_ptr<X>> {
  static void SaveValue(const Store&, int, Protocol::Value* cell, const std::shared_ptr<X>& value) {
    SaveObjectRef(cell, value ? value->GetObjectId() : 0);
  }
};
template <typename X>
struct LoadImpl<std::shared_ptr<X>> {
  static void LoadValue(const Store& store, int type, const Protocol::Value& cell,
                        std::shared_ptr<X>& value) {
    value = store.FetchObject<X>(LoadObjectRef(cell));
    if (!value) RefuseUnresolvedRef(store, type, LoadObjectRef(cell));
  }
};
// A reference to any object: the untyped fetch, whatever the class found.
template <>
struct LoadImpl<std::shared_ptr<Object>> {
  static void LoadValue(const Store& store, int type, const Protocol::Value& cell,
                        std::shared_ptr<Object>& value) {
    value = store.FetchObject(LoadObjectRef(cell));
    if (!value) RefuseUnresolvedRef(store, type, LoadObjectRef(cell));
  }
};
template <typename X>
struct SaveImpl<std::weak_ptr<X>> {
  static void SaveValue(const Store&, int, Protocol::Value* cell, const std::weak_ptr<X>& value) {
    const std::shared_ptr<X> locked = value.lock();
    SaveObjectRef(cell, locked ? locked->GetObjectId() : 0);
  }
};
template <typename X>
struct LoadImpl<std::weak_ptr<X>> {
  static void LoadValue(const Store& store, int type, const Protocol::Value& cell,
                        std::weak_ptr<X>& value) {
    const std::shared_ptr<X> found = store.FetchObject<X>(LoadObjectRef(cell));
    if (!found) RefuseUnresolvedRef(store, type, LoadObjectRef(cell));
    value = found;
  }
};

// Whether a cell of T either fails before it writes the value or writes all
// of it: true of the cells read in one step. A region takes its boxes one
// by one, and an unlisted type is assumed to write as it reads.
template <typename T, typename = void>
struct CellLoadsWhole : std::false_type {};
template <typename T>
struct CellLoadsWhole<T, std::enable_if_t<std::is_enum_v<T>>> : std::true_type {};
template <typename X>
struct CellLoadsWhole<std::shared_ptr<X>> : std::true_type {};
template <typename X>
struct CellLoadsWhole<std::weak_ptr<X>> : std::true_type {};
template <>
struct CellLoadsWhole<core::StaticString> : std::true_type {};
template <>
struct CellLoadsWhole<json::Node> : std::true_type {};

template <typename T>
struct IsRegionCell : std::false_type {};
template <typename S, int D>
struct IsRegionCell<csg::Region<S, D>> : std::true_type {};

#define VELDRIN_DM_SCALAR_CELL(T, extension) \
  template <>                                \
  struct CellLoadsWhole<T> : std::true_type {};
#define VELDRIN_DM_MESSAGE_CELL(T, extension) \
  template <>                                 \
  struct CellLoadsWhole<T> : std::bool_constant<!IsRegionCell<T>::value> {};
#include "dm/types/cell_types.def"

}  // namespace veldrin::dm
