#include "dm/sending_hold.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"

namespace veldrin::dm {

namespace detail {

namespace {
thread_local int sendingDepth = 0;
}  // namespace

bool Sending() { return sendingDepth > 0; }

namespace {
// The walks on, innermost last.
thread_local std::vector<const char*> walks;
}  // namespace

void RefuseChangeWhileSending() {
  throw core::Exception(std::string("cannot change the data model while ") +
                        (walks.empty() ? kWhileSent : walks.back()));
}

}  // namespace detail

namespace {

struct Hold {
  std::vector<std::function<void()>> held;
};

thread_local Hold hold;

}  // namespace

void RunWhenNotSending(std::function<void()> work) {
  if (detail::sendingDepth > 0) {
    hold.held.push_back(std::move(work));
    return;
  }
  work();
}

void BeginSending(const char* during) {
  detail::walks.push_back(during);
  ++detail::sendingDepth;
}

void EndSending() {
  detail::walks.pop_back();
  if (--detail::sendingDepth > 0) return;
  std::vector<std::function<void()>> held;
  held.swap(hold.held);
  std::exception_ptr failure;
  for (const std::function<void()>& work : held) {
    try {
      work();
    } catch (const std::exception&) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace veldrin::dm
