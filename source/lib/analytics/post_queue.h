#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "lib/analytics/post.h"

namespace veldrin::analytics {

// First-in first-out posts sent one by one by a worker thread of its own,
// named "analytics" in the log, so that no caller waits for the network.
// The worker takes the whole queue in one exchange; the mutex is never held
// while a post is sent.
class PostQueue {
 public:
  static constexpr size_t kMaxWaitingPosts = 10000;

  // Starts the worker, which hands each post to `send` on its own thread.
  explicit PostQueue(std::function<void(const Post&)> send);
  // Stops the worker after the batch it takes last, and joins it; posts
  // queued after that batch are dropped.
  ~PostQueue();
  PostQueue(const PostQueue&) = delete;
  PostQueue& operator=(const PostQueue&) = delete;

  // A full queue drops its oldest post, with one log line per run of drops.
  void Push(Post post);
  // Returns once no post waits for the worker (posts it has taken may still
  // be in flight), or when the time-out has passed, with a log line.
  void WaitForPosts(std::chrono::milliseconds timeout);

 private:
  void Work();
  void SendBatch(std::deque<Post>& batch);

  std::function<void(const Post&)> send_;
  std::mutex mutex_;
  std::condition_variable postsWaiting_;
  std::condition_variable postsTaken_;
  std::deque<Post> waiting_posts_;
  bool stop_ = false;
  bool dropLogged_ = false;
  std::thread worker_;  // last: started once the members above exist
};

}  // namespace veldrin::analytics
