#pragma once

#include <ostream>
#include <string>

#include "dm/object.h"

namespace veldrin::dm {

class Store;

// A snapshot of one object's state, to put the object back later: its id
// and the envelope the store serialized. Scripts hold it by shared pointer.
class StoreSaveState {
 public:
  // An id the store does not know leaves the bytes empty; the store's error
  // text is not kept.
  void Save(const Store& store, ObjectId id);
  // Throws std::logic_error "error while loading: " and the store's text
  // when the store cannot put the state back.
  void Load(Store& store) const;

  ObjectId GetId() const { return _id; }
  const std::string& GetBytes() const { return _bytes; }

 private:
  ObjectId _id = 0;
  std::string _bytes;
};

// "[SaveState id:42 size:100 bytes]".
std::ostream& operator<<(std::ostream& out, const StoreSaveState& state);

}  // namespace veldrin::dm
