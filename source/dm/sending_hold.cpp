#include "dm/sending_hold.h"

#include <exception>
#include <utility>
#include <vector>

namespace veldrin::dm {

namespace {

struct Hold {
  int sending = 0;
  std::vector<std::function<void()>> held;
};

thread_local Hold hold;

}  // namespace

void RunWhenNotSending(std::function<void()> work) {
  if (hold.sending > 0) {
    hold.held.push_back(std::move(work));
    return;
  }
  work();
}

void BeginSending() { ++hold.sending; }

void EndSending() {
  if (--hold.sending > 0) return;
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
