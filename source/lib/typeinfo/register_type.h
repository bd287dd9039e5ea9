#pragma once

#include <utility>

#include "core/assert.h"
#include "lib/typeinfo/dispatcher.h"
#include "lib/typeinfo/type.h"

namespace veldrin::typeinfo {

// One registration statement:
//   RegisterType<T>().SetSaveValue(save).SetLoadValue(load);
// The destructor commits the pair under Type<T>::id; a function that was not
// set stays empty, and the dispatcher answers false for that direction.
template <typename T>
class RegisterType {
 public:
  using SaveValueFunction = decltype(Dispatcher::Entry::saveValue);
  using LoadValueFunction = decltype(Dispatcher::Entry::loadValue);

  RegisterType() { ASSERT_AT(!Type<T>::registered, "lib/typeinfo/register_type", __LINE__); }
  // Commits; an exception from the dispatcher here ends the process.
  ~RegisterType() {
    Type<T>::registered = true;
    Dispatcher::Register(Type<T>::id, _entry);
  }
  RegisterType(const RegisterType&) = delete;
  RegisterType& operator=(const RegisterType&) = delete;

  RegisterType& SetSaveValue(SaveValueFunction saveValue) {
    SaveValueFunction swapped(std::move(saveValue));
    std::swap(_entry.saveValue, swapped);
    return *this;
  }
  RegisterType& SetLoadValue(LoadValueFunction loadValue) {
    LoadValueFunction swapped(std::move(loadValue));
    std::swap(_entry.loadValue, swapped);
    return *this;
  }

 private:
  Dispatcher::Entry _entry;
};

}  // namespace veldrin::typeinfo
