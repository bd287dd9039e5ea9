#pragma once

#include <memory>

namespace veldrin::om {
class DataStore;
}

namespace veldrin::lua::om {

// What Lua holds of a Lua component that has no controller: a data store
// it does not keep alive.
struct DataStoreRefWrapper {
  std::weak_ptr<::veldrin::om::DataStore> dataStore;
};

}  // namespace veldrin::lua::om
