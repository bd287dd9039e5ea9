#pragma once

#include <memory>

#include <luabind/object.hpp>

namespace veldrin::om {

class DataStore;

// What a reference to a data store becomes after a load: its controller.
// A destroyed data store that the load left without one gets a destroyed
// controller made now by the destroyed-controller script, kept as its
// controller so that every reference gets the same table: the reference
// then reads as it did before the save. Failures are reported through the
// script host; the result is then empty.
luabind::object ControllerForReference(const std::shared_ptr<DataStore>& dataStore);

}  // namespace veldrin::om
