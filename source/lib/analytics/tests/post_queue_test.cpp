#include "lib/analytics/post_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::analytics {
namespace {

using namespace std::chrono_literals;

Post Numbered(int n) { return Post{json::Node(), "url " + std::to_string(n), ""}; }

// A send that records the URLs in order and can be held shut, so a test
// decides when the worker's batch finishes.
class GatedSend {
 public:
  void operator()(const Post& post) {
    std::unique_lock<std::mutex> hold(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return open_; });
    sent_.push_back(post.url);
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitUntilEntered() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return entered_; });
  }
  std::vector<std::string> WaitForSent(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, 10s, [&] { return sent_.size() >= count; });
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool entered_ = false;
  std::vector<std::string> sent_;
};

std::vector<std::string> Urls(int first, int last) {
  std::vector<std::string> urls;
  for (int n = first; n <= last; ++n) urls.push_back("url " + std::to_string(n));
  return urls;
}

TEST(PostQueue, SendsInQueueOrderOnTheAnalyticsThread) {
  std::mutex mutex;
  std::vector<std::string> sent;
  std::string threadName;
  {
    PostQueue queue([&](const Post& post) {
      std::lock_guard<std::mutex> hold(mutex);
      sent.push_back(post.url);
      threadName = log::GetCurrentThreadName();
    });
    for (int n = 1; n <= 50; ++n) queue.Push(Numbered(n));
  }  // the destructor sends what the worker takes last
  EXPECT_EQ(sent, Urls(1, 50));
  EXPECT_EQ(threadName, "analytics");
}

TEST(PostQueue, FullQueueDropsTheOldestWithOneLine) {
  GatedSend send;
  testing::ScopedCategoryLevel level(log::categories.analytics, 2);
  testing::LogFile log;
  {
    PostQueue queue([&](const Post& post) { send(post); });
    queue.Push(Numbered(0));
    send.WaitUntilEntered();  // the worker holds post 0; the queue is empty
    const int extra = 5;
    for (int n = 1; n <= static_cast<int>(PostQueue::kMaxWaitingPosts) + extra; ++n) {
      queue.Push(Numbered(n));
    }
    send.Open();
    auto expected = Urls(extra + 1, static_cast<int>(PostQueue::kMaxWaitingPosts) + extra);
    expected.insert(expected.begin(), "url 0");
    EXPECT_EQ(send.WaitForSent(expected.size()), expected);
  }
  int dropLines = 0;
  for (const auto& entry : log.Entries()) {
    dropLines += entry.message.find("dropping the oldest") != std::string::npos;
  }
  EXPECT_EQ(dropLines, 1);
}

TEST(PostQueue, WaitForPostsReturnsAtOnceWhenNothingWaits) {
  PostQueue queue([](const Post&) {});
  testing::LogFile log;
  const auto started = std::chrono::steady_clock::now();
  queue.WaitForPosts(5000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_TRUE(log.Entries().empty());
}

TEST(PostQueue, WaitForPostsTimesOutWithItsLine) {
  GatedSend send;
  PostQueue queue([&](const Post& post) { send(post); });
  queue.Push(Numbered(0));
  send.WaitUntilEntered();
  queue.Push(Numbered(1));  // waits behind the held post
  for (const auto timeout : {0ms, 50ms}) {
    testing::LogFile log;
    queue.WaitForPosts(timeout);
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, 0u);
    EXPECT_EQ(entries[0].category, "analytics");
    EXPECT_EQ(entries[0].message, "timeout waiting for posts to send");
  }
  send.Open();
}

// Both the server's and the client's Lua may wait for the same drain.
TEST(PostQueue, EveryWaiterWakesWhenTheQueueDrains) {
  GatedSend send;
  testing::LogFile log;
  PostQueue queue([&](const Post& post) { send(post); });
  queue.Push(Numbered(0));
  send.WaitUntilEntered();
  queue.Push(Numbered(1));
  auto first = std::async(std::launch::async, [&] { queue.WaitForPosts(10000ms); });
  auto second = std::async(std::launch::async, [&] { queue.WaitForPosts(10000ms); });
  std::this_thread::sleep_for(50ms);
  send.Open();
  EXPECT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.wait_for(5s), std::future_status::ready);
  for (const auto& entry : log.Entries())
    EXPECT_NE(entry.message, "timeout waiting for posts to send");
}

}  // namespace
}  // namespace veldrin::analytics
