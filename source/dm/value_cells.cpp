#include "dm/value_cells.h"

#include "protocols/store.pb.h"

namespace veldrin::dm {

void SaveObjectRef(Protocol::Value* cell, ObjectId id) {
  cell->SetExtension(Protocol::Ref::ref_object_id, id);
}

ObjectId LoadObjectRef(const Protocol::Value& cell) {
  return cell.GetExtension(Protocol::Ref::ref_object_id);
}

void SaveInteger(Protocol::Value* cell, int32_t value) {
  cell->SetExtension(Protocol::integer, value);
}

int32_t LoadInteger(const Protocol::Value& cell) { return cell.GetExtension(Protocol::integer); }

// Cells that hold the value itself in one scalar extension.
#define VELDRIN_DM_SCALAR_CELL(T, extension)                                              \
  void SaveImpl<T>::SaveValue(const Store&, int, Protocol::Value* cell, const T& value) { \
    cell->SetExtension(extension, value);                                                 \
  }                                                                                       \
  void LoadImpl<T>::LoadValue(const Store&, int, const Protocol::Value& cell, T& value) { \
    value = cell.GetExtension(extension);                                                 \
  }

VELDRIN_DM_SCALAR_CELL(int, Protocol::integer)
VELDRIN_DM_SCALAR_CELL(float, Protocol::singleprecision)
VELDRIN_DM_SCALAR_CELL(double, Protocol::doubleprecision)
VELDRIN_DM_SCALAR_CELL(bool, Protocol::boolean)
VELDRIN_DM_SCALAR_CELL(std::string, Protocol::string)

#undef VELDRIN_DM_SCALAR_CELL

// Interned strings travel as their text and are interned again on load.
void SaveImpl<core::StaticString>::SaveValue(const Store&, int, Protocol::Value* cell,
                                             const core::StaticString& value) {
  cell->SetExtension(Protocol::string, value.c_str());
}
void LoadImpl<core::StaticString>::LoadValue(const Store&, int, const Protocol::Value& cell,
                                             core::StaticString& value) {
  value = core::StaticString(cell.GetExtension(Protocol::string));
}

}  // namespace veldrin::dm
