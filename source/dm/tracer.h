#pragma once

#include <memory>
#include <string>

#include "core/caching_allocator.h"
#include "dm/caching_std_allocator.h"
#include "dm/memory_profile.h"
#include "dm/trace_kind.h"

namespace veldrin::dm {

// Decides how the traces of one trace category deliver changes: at once
// (sync) or at the owner's flush (buffered).
class Tracer {
 public:
  enum TracerType : int { SYNC = 0, BUFFERED = 1 };

  explicit Tracer(std::string name) : _name(std::move(name)) {}
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;
  virtual ~Tracer() = default;

  virtual void GetMemoryProfile(MemoryProfile& profile) const = 0;
  virtual TracerType GetType() const = 0;
  const std::string& GetName() const { return _name; }

 protected:
  std::string _name;
};

class TracerSync : public Tracer {
 public:
  using Tracer::Tracer;
  TracerType GetType() const override { return SYNC; }
  void GetMemoryProfile(MemoryProfile& profile) const override {
    profile["tracer_sync"][this] = sizeof(*this) + _name.capacity();
  }

  // A new immediate trace of `obj`, made with its reference count in one
  // block of `pool` (the store's caching allocator); the caller owns it.
  template <typename M>
  std::shared_ptr<typename TraceKind<M>::Face> TraceObject(const char* reason,
                                                           core::CachingAllocator& pool, M& obj) {
    using Sync = typename TraceKind<M>::Sync;
    return std::allocate_shared<Sync>(CachingStdAllocator<Sync>(pool), reason, obj);
  }
};

}  // namespace veldrin::dm
