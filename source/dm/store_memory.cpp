#include <memory>
#include <string>

#include "core/caching_allocator.h"
#include "dm/memory_profile.h"
#include "dm/store.h"
#include "dm/trace.h"
#include "dm/tracer.h"

namespace veldrin::dm {

// The per-entry figures are those of the tables the engine was sized with;
// bucket terms use the tables' real bucket counts.
void Store::ReportMemoryProfile(MemoryProfile& profile) const {
  constexpr const void* kStoreOwner = nullptr;
  profile["store_object_map"][kStoreOwner] = _objects.Size() * 13;
  _objects.ForEach(
      [&](ObjectId, const ObjectEntry& entry) { entry.object->GetMemoryProfile(profile); });

  uint64_t cached = _cachedObjects.bucket_count() * 16 + _cachedObjects.size() * 84;
  for (const auto& [type, byKey] : _cachedObjects) {
    cached += byKey.bucket_count() * 16 + byKey.size() * 52;
    for (const auto& [key, id] : byKey) cached += key.capacity();
  }
  profile["store_cached_objects"][kStoreOwner] = cached;

  profile["store_trace_map"][kStoreOwner] = _traceListCount * 21;
  uint64_t& lists = profile["store_trace_lists"][kStoreOwner];
  _traceEntries.ForEach([&](ObjectId, const TraceEntry& entry) {
    if (!entry.list) return;
    // Counted as the weak references of the table the figures were made for.
    lists += entry.list->traces.capacity() * sizeof(std::weak_ptr<Trace>);
    for (const ListenerRef<Trace>& ref : entry.list->traces) {
      // Each trace is listed once, so it names its own reference.
      if (std::shared_ptr<Trace> trace = ref.weak.lock()) {
        AddSharedPtrMemoryProfile(trace, trace.get(), profile);
      }
    }
  });

  profile["store_record_field_map"][kStoreOwner] = _recordLinkCount * 9;

  profile["store_tracers_map"][kStoreOwner] = _tracers.bucket_count() * 16 + _tracers.size() * 36;
  for (const auto& [category, tracer] : _tracers) AddSharedPtrMemoryProfile(tracer, profile);

  profile["store_caching_allocator"][kStoreOwner] = _cachingAllocator->GetTotalSize();
}

}  // namespace veldrin::dm
