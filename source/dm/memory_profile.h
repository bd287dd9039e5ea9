#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>

namespace veldrin::dm {

// An estimate of the memory a side uses: per type word ("Boxed", "int",
// "dm::Map", ...) the byte count of every counted thing, keyed by its
// address. Words are compared by their text, so a word written from several
// translation units is one row. An entry is set, never added to: a thing
// reached twice (by the store's walk and through a reference) counts once.
using MemoryProfileEntries = absl::flat_hash_map<const void*, uint64_t>;
using MemoryProfile = absl::flat_hash_map<std::string, MemoryProfileEntries>;

// The shared pointer itself under "shared_ptr", keyed by `holder`; then the
// pointee (a trace or a tracer) adds its own entries. A pointer that only
// locks a weak reference for the moment has no lasting address of its own,
// so its caller names the reference by something that lasts.
template <typename T>
void AddSharedPtrMemoryProfile(const std::shared_ptr<T>& pointer, const void* holder,
                               MemoryProfile& profile) {
  profile["shared_ptr"][holder] = sizeof(pointer);
  if (pointer) pointer->GetMemoryProfile(profile);
}

// Keyed by the pointer object's own address.
template <typename T>
void AddSharedPtrMemoryProfile(const std::shared_ptr<T>& pointer, MemoryProfile& profile) {
  AddSharedPtrMemoryProfile(pointer, &pointer, profile);
}

}  // namespace veldrin::dm
