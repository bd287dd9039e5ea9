/*
 * Connects selections to the data model's saving, loading, memory profile and debug text, with the
 * selection stored as a protocol extension of the cell.
 */
#include "om/selection_cells.h"

#include <ostream>

#include "protocols/store.pb.h"

namespace veldrin::dm {

void SaveImpl<om::Selection>::SaveValue(const Store&, int, Protocol::Value* cell,
                                        const om::Selection& value) {
  value.SaveValue(cell->MutableExtension(Protocol::Selection::extension));
}

void LoadImpl<om::Selection>::LoadValue(const Store&, int, const Protocol::Value& cell,
                                        om::Selection& value) {
  // Loading goes into a new selection because Selection::LoadValue appends its entity; `value` is
  // replaced only once loading has finished.
  om::Selection loaded;
  loaded.LoadValue(cell.GetExtension(Protocol::Selection::extension));
  value = loaded;
}

void ValueMemory<om::Selection>::Add(const om::Selection& value, MemoryProfile& profile) {
  profile["selection"][&value] = sizeof(value) + value.GetString().capacity() +
                                 value.GetEntities().capacity() * sizeof(int32_t);
}

void detail::WriteDbgValue(DbgInfo& info, const om::Selection& value) { info.os << value; }

}  // namespace veldrin::dm
