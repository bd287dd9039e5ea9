#pragma once

#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "core/assert_sites.h"
#include "core/exit_order.h"
#include "core/spin_lock.h"

namespace veldrin::core {

// A process-wide object asked for after its exit-time destruction: the
// check's report, then the error (when a debugger let the check pass).
[[noreturn]] inline void FailAccessAfterDestruction() {
  FailAssertion("!__sDestroyed", kSingletonNotDestroyed);
  throw std::logic_error("attempting to access singleton after its destruction");
}

// The process-wide instance of T, made with T's default constructor on the
// first call and destroyed at the normal end of the process in T's exit
// slot (core/exit_order.h). A type befriends Singleton<T> when its
// constructor is not public.
template <typename T>
class Singleton {
 public:
  static T& GetInstance();

  // Only the process-wide instance marks the type destroyed; other objects
  // of the type (tests make their own) do not.
  virtual ~Singleton() {
    if (static_cast<Singleton*>(instance_) == this) destroyed_ = true;
  }

 protected:
  Singleton() = default;

 private:
  template <typename U, typename = void>
  struct SlotOf : std::integral_constant<ExitSlot, ExitSlot::kOther> {};
  template <typename U>
  struct SlotOf<U, std::void_t<decltype(U::kExitSlot)>>
      : std::integral_constant<ExitSlot, U::kExitSlot> {};

  static inline SpinLock lock_;
  static inline T* instance_ = nullptr;
  static inline bool destroyed_ = false;
};

template <typename T>
T& Singleton<T>::GetInstance() {
  std::lock_guard<SpinLock> hold(lock_);
  if (destroyed_) FailAccessAfterDestruction();
  if (!instance_) {
    instance_ = new T;
    // Through the virtual destructor, which marks the type destroyed.
    RegisterExitDestruction(SlotOf<T>::value, [] { delete static_cast<Singleton*>(instance_); });
  }
  return *instance_;
}

}  // namespace veldrin::core
