// The cells of points, boxes, regions, transforms and colours: each is the
// geometry message of its type, converted as the protocols convert it
// everywhere. Regions travel box by box exactly as they stand.
#include <string>

#include "core/exception.h"
#include "dm/value_cells.h"
#include "protocols/geometry_values.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace {

// An absent extension reads as the default value; a present one must be
// complete, or the cell was damaged on its way.
template <typename Extension>
const auto& CompleteExtension(const Protocol::Value& cell, const Extension& extension) {
  const auto& message = cell.GetExtension(extension);
  if (cell.HasExtension(extension) && !message.IsInitialized()) {
    throw core::Exception("incomplete " + message.GetTypeName() + " value cell: missing " +
                          message.InitializationErrorString());
  }
  return message;
}

}  // namespace

#define VELDRIN_DM_MESSAGE_CELL(T, extension)                                             \
  void SaveImpl<T>::SaveValue(const Store&, int, Protocol::Value* cell, const T& value) { \
    protocol::SaveValue(value, cell->MutableExtension(Protocol::extension));              \
  }                                                                                       \
  void LoadImpl<T>::LoadValue(const Store&, int, const Protocol::Value& cell, T& value) { \
    protocol::LoadValue(CompleteExtension(cell, Protocol::extension), value);             \
  }
#include "dm/types/cell_types.def"

}  // namespace veldrin::dm
