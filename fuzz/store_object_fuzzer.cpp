// Single object envelopes into Store::LoadObject, against a store holding
// one object of every registered type. An envelope that fails leaves the
// object it names as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dm/store.h"
#include "fuzz_support.h"
#include "fuzz_types.h"
#include "protocols/store.pb.h"

namespace dm = veldrin::dm;
namespace fuzz = veldrin::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  dm::Store store(3, "objects");
  fuzz::RegisterTypes(store);
  const auto objects = fuzz::Populate(store);

  Protocol::Object envelope;
  // The partial parse accepts an envelope that lacks required fields, so its id can still be read.
  // The id is looked up only once it is known to be present.
  const bool named = envelope.ParsePartialFromString(bytes) && envelope.has_object_id() &&
                     store.FetchStaticObject(envelope.object_id());
  std::string error;
  // Taken before the load, as the bytes to compare with if it fails; it stays empty when no object
  // is named.
  const std::string before = named ? store.SaveObject(envelope.object_id(), error) : "";
  const bool loaded = store.LoadObject(bytes, error);
  if (loaded) {
    if (!named) fuzz::Fault("an envelope naming no object loaded");
    if (store.SaveObject(envelope.object_id(), error).empty())
      fuzz::Fault("a loaded object does not save: " + error);
    return 0;
  }
  // This check comes before the next save, which is handed the same error string.
  if (error.empty()) fuzz::Fault("a failed load gave no reason");
  // Unchanged means that the object serializes to the same bytes as before.
  if (named && store.SaveObject(envelope.object_id(), error) != before)
    fuzz::Fault("a failed load changed the object: " + error);
  return 0;
}
