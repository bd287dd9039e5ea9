#pragma once

#include <memory>
#include <vector>

#include "dm/object.h"

namespace veldrin::dm {
class Store;
}

namespace veldrin::fuzz {

// Every container the data model offers (each boxed value type, each set and
// map), under type ids of their own, and a record that holds some of them as
// fields: what a save file or an update may name.
void RegisterTypes(dm::Store& store);
const std::vector<dm::ObjectType>& GetTypes();

// One object of every type, with a few values in the record: the objects
// the seed saves and updates are made of. The store holds them only while
// the caller does.
std::vector<std::shared_ptr<dm::Object>> Populate(dm::Store& store);

}  // namespace veldrin::fuzz
