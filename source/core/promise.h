#pragma once

#include <functional>

namespace veldrin::core {

// The waiting side of a deferred result. Deferreds are destroyed through
// their own type, never through this interface, so its destructor is
// protected rather than virtual.
template <typename T, typename E>
class IPromise {
 public:
  using DoneCb = std::function<void(const T&)>;
  using ProgressCb = std::function<void(const T&)>;
  using FailCb = std::function<void(const E&)>;
  using AlwaysCb = std::function<void()>;

  virtual void Done(DoneCb cb) = 0;
  virtual void Progress(ProgressCb cb) = 0;
  virtual void Fail(FailCb cb) = 0;
  virtual void Always(AlwaysCb cb) = 0;

 protected:
  IPromise() = default;
  IPromise(const IPromise&) = default;
  IPromise& operator=(const IPromise&) = default;
  ~IPromise() = default;
};

}  // namespace veldrin::core
