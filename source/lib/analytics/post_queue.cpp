#include "lib/analytics/post_queue.h"

#include <utility>

#include "core/assert.h"
#include "core/log.h"

namespace veldrin::analytics {

PostQueue::PostQueue(std::function<void(const Post&)> send)
    : send_(std::move(send)), worker_([this] { Work(); }) {}

PostQueue::~PostQueue() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  postsWaiting_.notify_one();
  worker_.join();
  postsTaken_.notify_all();
}

void PostQueue::Push(Post post) {
  bool logDrop = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (waiting_posts_.size() >= kMaxWaitingPosts) {
      waiting_posts_.pop_front();
      logDrop = !dropLogged_;
      dropLogged_ = true;
    }
    waiting_posts_.push_back(std::move(post));
  }
  postsWaiting_.notify_one();
  if (logDrop) {
    LOG(analytics, 1) << "analytics queue holds " << kMaxWaitingPosts
                      << " posts; dropping the oldest until the worker catches up";
  }
}

void PostQueue::WaitForPosts(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> hold(mutex_);
  while (!waiting_posts_.empty()) {
    if (postsTaken_.wait_until(hold, deadline) == std::cv_status::timeout &&
        !waiting_posts_.empty()) {
      hold.unlock();
      LOG(analytics, 0) << "timeout waiting for posts to send";
      return;
    }
  }
}

void PostQueue::Work() {
  log::SetCurrentThreadName("analytics");
  std::deque<Post> send_posts;
  bool stop = false;
  while (!stop) {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      postsWaiting_.wait(hold, [this] { return !waiting_posts_.empty() || stop_; });
      ASSERT(send_posts.empty());
      send_posts.swap(waiting_posts_);
      ASSERT(waiting_posts_.empty());
      dropLogged_ = false;
      stop = stop_;
    }
    SendBatch(send_posts);
    bool drained;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      drained = waiting_posts_.empty();
    }
    // Every waiter: two threads may wait for the same drain.
    if (drained) postsTaken_.notify_all();
  }
}

void PostQueue::SendBatch(std::deque<Post>& batch) {
  while (!batch.empty()) {
    const Post post = std::move(batch.front());
    batch.pop_front();
    send_(post);
  }
}

}  // namespace veldrin::analytics
