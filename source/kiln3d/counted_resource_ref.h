/*
 * Keeps a resource's reference count in step with the references to it: copying adds one,
 * destroying or resetting takes one back, and moving hands the count over. Nothing here deletes a
 * resource.
 */
#pragma once

#include <utility>

#include "kiln3d/resource.h"

namespace Kiln3D {

// A pointer that holds one count of the resource's reference count while it
// points at it, so releaseUnusedResources keeps the resource alive.
template <typename T = Resource>
class CountedResourceRef {
 public:
  CountedResourceRef() = default;
  explicit CountedResourceRef(T* resource) : _resource(resource) { take(); }
  CountedResourceRef(const CountedResourceRef& other) : _resource(other._resource) { take(); }
  CountedResourceRef(CountedResourceRef&& other) noexcept
      : _resource(std::exchange(other._resource, nullptr)) {}
  ~CountedResourceRef() { drop(); }

  CountedResourceRef& operator=(const CountedResourceRef& other) {
    reset(other._resource);
    return *this;
  }
  CountedResourceRef& operator=(CountedResourceRef&& other) noexcept {
    // Without this test a self-move would drop the count and leave the reference null.
    if (this != &other) {
      drop();
      _resource = std::exchange(other._resource, nullptr);
    }
    return *this;
  }

  void reset(T* resource = nullptr) {
    // Setting the same pointer again, as in self-assignment, leaves the count untouched.
    if (resource == _resource) return;
    drop();
    _resource = resource;
    take();
  }

  T* get() const { return _resource; }
  T* operator->() const { return _resource; }
  T& operator*() const { return *_resource; }
  explicit operator bool() const { return _resource != nullptr; }

 private:
  void take() {
    if (_resource) _resource->setRefCount(_resource->getRefCount() + 1);
  }
  void drop() {
    if (_resource) _resource->setRefCount(_resource->getRefCount() - 1);
    // Nulled so that a second drop takes no further count.
    _resource = nullptr;
  }

  T* _resource = nullptr;
};

}  // namespace Kiln3D
