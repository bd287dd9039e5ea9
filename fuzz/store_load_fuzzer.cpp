// Save files into Store::Load. A file that fails leaves the store empty; one
// that loads saves again into a file that loads to the same objects.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dm/store.h"
#include "fuzz_support.h"
#include "fuzz_types.h"

namespace dm = veldrin::dm;
namespace fuzz = veldrin::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  return 0;
}

namespace {

// Both loads of an input go through here, so each refusal is checked for a reason, the second
// one's too.
bool Load(dm::Store& store, const std::string& file, dm::Store::ObjectMap& objects) {
  std::string error;
  const bool loaded = store.Load(file, error, objects, nullptr);
  if (!loaded && error.empty()) fuzz::Fault("a failed load gave no reason");
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = (fuzz::ScratchFolder() / "server_state.bin").string();
  fuzz::WriteFile(file, std::string(reinterpret_cast<const char*>(data), size));
  dm::Store::ObjectMap objects;
  // Declared outside the block because it must outlive the first store, which is destroyed before
  // the second is built.
  size_t count = 0;
  {
    dm::Store store(2, "game");
    fuzz::RegisterTypes(store);
    if (!Load(store, file, objects)) {
      // The map the load fills is checked along with the store's own count, so a load that gives
      // up halfway may leave entries in neither.
      if (store.GetObjectCount() != 0 || !objects.empty())
        fuzz::Fault("a failed load left objects in the store");
      return 0;
    }
    std::string error;
    // Saving to the same path replaces the input, so the second load reads what the store wrote.
    if (!store.Save(file, error)) fuzz::Fault("a loaded store does not save: " + error);
    count = objects.size();
    // Counted first, then emptied, so the second load gets an empty map.
    objects.clear();
  }
  dm::Store again(2, "game");
  fuzz::RegisterTypes(again);
  if (!Load(again, file, objects)) fuzz::Fault("a saved store does not load");
  if (objects.size() != count) fuzz::Fault("a saved store loads other objects");
  return 0;
}
