#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "dm/object.h"
#include "lib/json/node.h"

// The value texts of the debug dumps. Included only inside source/dm.
namespace veldrin::dm::detail {

inline void WriteDbgValue(DbgInfo& info, int value) { info.os << value; }
inline void WriteDbgValue(DbgInfo& info, float value) { info.os << static_cast<double>(value); }
inline void WriteDbgValue(DbgInfo& info, double value) { info.os << value; }
inline void WriteDbgValue(DbgInfo& info, bool value) { info.os << value; }
inline void WriteDbgValue(DbgInfo& info, const std::string& value) { info.os << value; }

// Points switch the stream to two fixed decimals, and the stream keeps it.
template <typename S, int D>
void WriteDbgValue(DbgInfo& info, const csg::Point<S, D>& value) {
  info.os << value;
}

template <typename S, int D>
void WriteDbgValue(DbgInfo& info, const csg::Cube<S, D>& value) {
  info.os << "(" << value.min << " - " << value.max << ")";
}

template <typename S, int D>
void WriteDbgValue(DbgInfo& info, const csg::Region<S, D>& value) {
  info.os << "(" << value.GetContents().size() << " cubes of area " << value.GetArea() << ")";
}

inline void WriteDbgValue(DbgInfo& info, const csg::Transform& value) { info.os << value; }

// Documents are never written out in a dump.
inline void WriteDbgValue(DbgInfo& info, const json::Node&) { info.os << "... json ..."; }

template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
void WriteDbgValue(DbgInfo& info, T value) {
  info.os << static_cast<int32_t>(value);
}

// The referenced object's own debug text, header and value.
template <typename X>
void WriteDbgValue(DbgInfo& info, const std::shared_ptr<X>& value) {
  if (!value) {
    info.os << "[shared_ptr nullptr]";
    return;
  }
  const std::shared_ptr<X> held = value;
  info.os << "[shared_ptr ";
  held->GetDbgInfo(info);
  info.os << "]";
}

template <typename X>
void WriteDbgValue(DbgInfo& info, const std::weak_ptr<X>& value) {
  const std::shared_ptr<X> held = value.lock();
  if (!held) {
    info.os << "[weak_ptr nullptr]";
    return;
  }
  info.os << "[weak_ptr ";
  held->GetDbgInfo(info);
  info.os << "]";
}

}  // namespace veldrin::dm::detail
