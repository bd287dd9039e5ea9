#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "dm/object.h"
#include "dm/sending_hold.h"
#include "dm/store.h"

namespace veldrin::dm {

template <typename M>
class BoxedTrace;

// One value of type T as a data-model object. N is the object type id: 5 for
// the boxes that are fields of records, 1023 to 1027 for the boxes that exist
// on their own and are allocated by type id. Every change goes through the
// box and is announced to the store; nothing compares old and new values.
// Instantiated once per boxed row of dm/container_types.def: the data
// model's own in boxed.cpp, those of the layers above in om/instances
// (dm/boxed_impl.h).
template <typename T, int N>
class Boxed : public Object {
 public:
  using Value = T;

  Boxed() : value_() {}
  ~Boxed() override = default;

  const T& Get() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

  void Set(const T& value) {
    CheckNotSending();
    value_ = value;
    Announce();
  }
  Boxed& operator=(const T& value) {
    Set(value);
    return *this;
  }
  // Changes the value in place, then announces it, changed or not. An empty
  // callback throws std::bad_function_call; a callback that throws keeps its
  // partial change unannounced.
  void Modify(std::function<void(T&)> change) {
    CheckNotSending();
    change(value_);
    Announce();
  }

  // A trace of this box under the store's tracer of `category`; the caller
  // owns it.
  std::shared_ptr<BoxedTrace<Boxed>> TraceChanges(const char* reason, int category);
  std::shared_ptr<Trace> TraceObjectChanges(const char* reason, Tracer& tracer) override;
  std::shared_ptr<Trace> TraceObjectChanges(const char* reason, int category) override;

  static constexpr const char* GetObjectClassNameStatic() { return "boxed"; }
  static constexpr int GetObjectTypeStatic() { return N; }
  // "boxed " and the run-time name of T; nothing reads it.
  std::ostream& PrintTypeName(std::ostream& os) const;

  const char* GetObjectClassName() const override { return "boxed"; }
  ObjectType GetObjectType() const override { return N; }
  void GetDbgInfo(DbgInfo& info) const override;
  // Replaces the value and announces it like an assignment.
  void LoadValue(SerializationType type, const Protocol::Value& cell) override;
  bool LoadsWholeOrNothing() const override;
  void SaveValue(SerializationType type, Protocol::Value* cell) const override;
  // "Boxed" for the object part, then the value's own entry under the
  // value's address.
  void GetMemoryProfile(MemoryProfile& profile) const override;

 private:
  // The store's notice of the value just changed. Out of line: inlined, its
  // fast path crowds the caller's own loop out of its registers.
  void Announce();

  T value_;
};

}  // namespace veldrin::dm
