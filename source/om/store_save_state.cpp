#include "om/store_save_state.h"

#include <stdexcept>

#include "dm/store.h"

namespace veldrin::dm {

void StoreSaveState::Save(const Store& store, ObjectId id) {
  _id = id;
  std::string error;
  _bytes = store.SaveObject(id, error);
}

void StoreSaveState::Load(Store& store) const {
  std::string error;
  bool loaded = false;
  try {
    loaded = store.LoadObject(_bytes, error);
  } catch (const std::exception& failure) {
    // A value the object cannot read back (a damaged cell) fails the same way.
    error = failure.what();
  }
  if (!loaded) throw std::logic_error("error while loading: " + error);
}

std::ostream& operator<<(std::ostream& out, const StoreSaveState& state) {
  return out << "[SaveState id:" << state.GetId() << " size:" << state.GetBytes().size()
             << " bytes]";
}

}  // namespace veldrin::dm
