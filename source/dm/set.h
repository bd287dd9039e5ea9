#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dm/boxed.h"
#include "dm/object.h"
#include "lib/json/node.h"

namespace veldrin::dm {

using SharedJsonBox = std::shared_ptr<Boxed<json::Node, 1027>>;

template <typename S>
class SetTrace;

// Distinct elements in a plain array, searched linearly. Every addition and
// removal of an element is announced to the store; asking to add a present
// element or to remove an absent one changes nothing. Removal moves the last
// element into the gap, so the order of the others is not kept.
//
// Weak references to dead objects equal nothing and are never found, so a
// set of weak references does not keep them: a dead reference is not added,
// and references that died while held are dropped before the next addition.
//
// Instantiated once per set row of dm/container_types.def: the data model's
// own in set.cpp, those of the object model in om/instances.
template <typename T>
class Set : public Object {
 public:
  using Value = T;
  using Container = std::vector<T>;

  Set() = default;
  // Releases the elements; the store is told of no removal.
  ~Set() override = default;

  // Tells the store before the element is in the array.
  void Insert(const T& element);
  // Tells the store after the element left; `element` is a copy, so a
  // referenced object lives until the store was told.
  void Remove(T element);
  // From the last element to the first, each removal told on its own.
  void Clear();
  bool Contains(const T& element) const;

  // A trace of this set under the store's tracer of `category`; the caller
  // owns it.
  std::shared_ptr<SetTrace<Set>> TraceChanges(const char* reason, int category);
  std::shared_ptr<Trace> TraceObjectChanges(const char* reason, Tracer& tracer) override;
  std::shared_ptr<Trace> TraceObjectChanges(const char* reason, int category) override;

  const Container& GetContainer() const { return _elements; }
  uint64_t GetSize() const { return _elements.size(); }
  bool IsEmpty() const { return _elements.empty(); }
  std::ostream& WriteSizeSummary(std::ostream& os) const;
  typename Container::const_iterator begin() const { return _elements.begin(); }
  typename Container::const_iterator end() const { return _elements.end(); }

  static constexpr const char* GetObjectClassNameStatic() { return "set"; }
  static constexpr int GetObjectTypeStatic() { return 1; }

  const char* GetObjectClassName() const override { return "set"; }
  ObjectType GetObjectType() const override { return 1; }
  void GetDbgInfo(DbgInfo& info) const override;
  // A change set: `added`, then `removed`; elements named by neither stay.
  // A saved state (persistence) is a whole set and replaces the contents,
  // each element that leaves told as a removal.
  void LoadValue(SerializationType type, const Protocol::Value& cell) override;
  // Every element into `added`, in array order.
  void SaveValue(SerializationType type, Protocol::Value* cell) const override;
  // "dm::set": the room reserved for elements, and for texts their
  // reserved characters; referenced objects are not followed.
  void GetMemoryProfile(MemoryProfile& profile) const override;

 private:
  void Add(const T& element);
  // Takes `element` out of the array without telling anyone.
  bool Erase(const T& element);

  Container _elements;
};

}  // namespace veldrin::dm
