#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace veldrin::platform {
namespace {

TEST(ThreadId, IsTheKernelsIdOfEachThread) {
  EXPECT_EQ(GetCurrentThreadId(), static_cast<uint32_t>(gettid()));
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
  uint32_t other = 0, kernels = 0;
  std::thread([&] {
    other = GetCurrentThreadId();
    kernels = static_cast<uint32_t>(gettid());
  }).join();
  EXPECT_EQ(other, kernels);
  EXPECT_NE(other, GetCurrentThreadId());
}

TEST(ThreadId, AForkedChildHasItsOwn) {
  const uint32_t parent = GetCurrentThreadId();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const uint32_t id = GetCurrentThreadId();
    _exit(id == static_cast<uint32_t>(gettid()) && id != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace veldrin::platform
