#pragma once

namespace veldrin::dm {
class Store;
}

namespace veldrin::om {

// Teaches a freshly made store to create every object of the object model,
// type ids 1001 to 1027. Once per store: a second call fails the store's
// check at 1001.
void RegisterObjectTypes(dm::Store& store);

}  // namespace veldrin::om
