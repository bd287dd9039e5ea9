/*
 * Exercises the request interceptor with no browser at all: the tests supply the handler on one
 * side and play the browser on the other. Intercept takes a URL and the elements of a body and
 * returns a response, or null when no handler is set. The handler gets a deferred, which it may
 * settle at once, keep for another thread, or drop. The helpers then go through the browser's
 * steps in order: ProcessRequest with a continuation, the headers, and the body until a read
 * returns false. The fixture's records have no lock, so the test with many threads installs a
 * handler of its own.
 */
#include "chromium/browser/request_interceptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::chromium {
namespace {

using namespace std::chrono_literals;

// An answer as the browser reads it, after the continuation.
struct Answer {
  int32_t status = 0;
  std::string mimeType;
  Response::Headers headers;
  std::string body;
};

Answer ReadAnswer(Response& response) {
  Answer answer;
  // Starts at a value no body size can equal, so a length that is never filled in fails the check
  // below.
  int64_t length = -1;
  Response::Head head;
  response.GetResponseHeaders(head, length);
  answer.status = head.status;
  answer.mimeType = head.mimeType;
  answer.headers = head.headers;
  // A body longer than the buffer arrives in several reads, and only the count reported by each is
  // appended.
  char buffer[4096];
  int count = 0;
  while (response.ReadResponse(buffer, sizeof buffer, count)) answer.body.append(buffer, count);
  EXPECT_EQ(length, static_cast<int64_t>(answer.body.size()));
  return answer;
}

// The browser's side of one request: asks for the answer and waits (10 s
// at most) for the continuation.
Answer AwaitAnswer(Response& response) {
  // Shared with the continuation, which may still run after this function has given up waiting.
  // The promise can be set only once, so a response that resumed the browser twice would throw
  // here.
  auto continued = std::make_shared<std::promise<void>>();
  std::future<void> done = continued->get_future();
  response.ProcessRequest([continued] { continued->set_value(); });
  if (done.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the browser was never resumed";
    // The empty answer has status 0, which none of the tests expects.
    return {};
  }
  return ReadAnswer(response);
}

// True when the response has not resumed the browser yet.
bool StillPending(Response& response) {
  // Looks only at the moment of the call. The flag is a plain bool, so this suits tests where no
  // other thread settles the deferred; it is shared because the response may run the continuation
  // after the function has returned.
  auto continued = std::make_shared<bool>(false);
  response.ProcessRequest([continued] { *continued = true; });
  return !*continued;
}

// Runs jobs on a thread of its own, as the client thread settles kept
// deferreds later.
class Worker {
 public:
  Worker() : thread_([this] { Run(); }) {}
  // Jobs already posted still run: the thread leaves only once the queue is empty, and the join
  // waits for that.
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      // Reached with an empty queue only when stop_ is set, because the wait ends for nothing
      // else.
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs and is destroyed without the lock. Both may settle a deferred and so run the
      // browser's continuation, and meanwhile other threads must be able to post.
      lock.unlock();
      job();
      job = nullptr;  // a deferred it held dies here, on this thread
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  // Declared last because the thread starts in the constructor and uses the members above at once;
  // they have to be initialized by then.
  std::thread thread_;
};

class RequestInterceptorTest : public ::testing::Test {
 protected:
  // Keeps what the handler saw, then runs `reply`.
  void Handle(std::function<void(std::shared_ptr<rpc::HttpDeferred>)> reply) {
    requests_.SetRequestHandler(
        [this, reply](const IBrowser::Request& request, std::shared_ptr<rpc::HttpDeferred> d) {
          seen_.push_back(request);
          // The name is taken before the deferred is moved into the reply. Both records are
          // written without a lock, and the tests read them once Intercept has returned.
          names_.push_back(d->GetName());
          reply(std::move(d));
        });
  }

  RequestInterceptor requests_;
  std::vector<IBrowser::Request> seen_;
  std::vector<std::string> names_;
};

TEST_F(RequestInterceptorTest, WithoutAHandlerTheBrowserLoadsTheUrlItself) {
  EXPECT_EQ(requests_.Intercept("http://veldrin/index.html", {}), nullptr);
  Handle([](auto d) { d->ResolveWithContent("", "text/html"); });
  // Setting null takes the handler away again, so Intercept goes back to returning no response.
  requests_.SetRequestHandler(nullptr);
  EXPECT_EQ(requests_.Intercept("http://veldrin/index.html", {}), nullptr);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(RequestInterceptorTest, HandlerSeesDecodedPathQueryAndOneElementBody) {
  Handle([](auto d) { d->ResolveWithContent("", "text/plain"); });
  const std::string url = "http://veldrin/ui/a%20b.html?fn=veldrin%3Aget_config&long_poll=1#top";
  // The explicit length of 7 keeps the NUL and the brace after it; built from the literal alone,
  // the string would stop after five characters.
  requests_.Intercept(url, {std::string("{\"a\":\0}", 7)});
  requests_.Intercept("http://veldrin/r/x", {"one", "two"});
  requests_.Intercept("http://veldrin/r/y", {});
  ASSERT_EQ(seen_.size(), 3u);
  // The escape is decoded, and neither the query nor the "#top" fragment is part of the path.
  EXPECT_EQ(seen_[0].path, "/ui/a b.html");
  EXPECT_EQ(seen_[0].query.Get<std::string>("fn"), "veldrin:get_config");
  EXPECT_EQ(seen_[0].query.Get<int>("long_poll"), 1);
  EXPECT_EQ(seen_[0].postdata, std::string("{\"a\":\0}", 7));
  // A body of two elements is not joined: the handler is still called, but with empty postdata.
  EXPECT_EQ(seen_[1].postdata, "");
  EXPECT_EQ(seen_[2].path, "/r/y");
  EXPECT_EQ(seen_[2].query.GetSize(), 0u);
  EXPECT_EQ(seen_[2].postdata, "");
  EXPECT_EQ(names_[0], url);  // the deferred is named by the whole URL
}

TEST_F(RequestInterceptorTest, ResolvedDuringTheCallIsCompleteBeforeTheBrowserAsks) {
  Handle([](auto d) {
    d->AddHeader("X", "1");
    d->AddHeader("X", "2");
    d->AddHeader("Cache-Control", "no-cache");
    d->ResolveWithContent("<html/>", "text/html");
  });
  auto response = requests_.Intercept("http://veldrin/index.html", {});
  ASSERT_NE(response, nullptr);
  int continued = 0;
  // The counter is raised inside the call itself: a reply that is already settled resumes the
  // browser without waiting, and only once.
  response->ProcessRequest([&] { ++continued; });
  EXPECT_EQ(continued, 1);
  const Answer answer = ReadAnswer(*response);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.mimeType, "text/html");
  EXPECT_EQ(answer.body, "<html/>");
  // The second "X" changes nothing; the first value stands.
  EXPECT_EQ(answer.headers, (Response::Headers{{"Cache-Control", "no-cache"}, {"X", "1"}}));
}

TEST_F(RequestInterceptorTest, ReplyHeadersAndStatusPassUnchanged) {
  Handle([](auto d) {
    rpc::HttpResponse reply;
    reply.code = 302;
    reply.content = "moved";
    reply.mimeType = "";
    reply.headers = {{"Location", "/b"}};
    d->Resolve(reply);
  });
  const Answer answer = AwaitAnswer(*requests_.Intercept("http://veldrin/a", {}));
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.mimeType, "");  // left to the browser
  EXPECT_EQ(answer.headers, (Response::Headers{{"Location", "/b"}}));
  EXPECT_EQ(answer.body, "moved");
}

TEST_F(RequestInterceptorTest, RejectionIsAnsweredAsPlainText) {
  Handle([](auto d) { d->RejectWithError(403, "not yours"); });
  const Answer answer = AwaitAnswer(*requests_.Intercept("http://veldrin/secret", {}));
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.mimeType, "text/plain");
  EXPECT_EQ(answer.body, "not yours");
}

TEST_F(RequestInterceptorTest, DroppedDeferredAnswers500UninitializedError) {
  veldrin::testing::LogFile log;
  // The message is logged at level 5, so the category has to be opened that far for the log to
  // hold it.
  veldrin::testing::ScopedCategoryLevel level(log::categories.deferred, 5);
  // The handler takes the deferred by value and lets it go, so it is destroyed unsettled.
  Handle([](auto) {});
  const std::string url = "http://veldrin/r/forgotten";
  const Answer answer = AwaitAnswer(*requests_.Intercept(url, {}));
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.mimeType, "text/plain");
  EXPECT_EQ(answer.body, "uninitialized error");
  bool logged = false;
  for (const auto& entry : log.Entries()) {
    logged = logged || (entry.level == 5 &&
                        entry.message.find("'" + url +
                                           "'] rejecting deferred "
                                           "being destroying in wait state "
                                           "(this is probably an error!)") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

TEST_F(RequestInterceptorTest, ReplySettledLateOnAnotherThread) {
  Worker worker;
  Handle([&worker](auto d) {
    // The job's copy keeps the deferred alive. The sleep makes it likely that the test is already
    // waiting when the reply comes, so the continuation runs from the worker's thread.
    worker.Post([d] {
      std::this_thread::sleep_for(20ms);
      d->ResolveWithContent("late", "application/json");
    });
  });
  auto response = requests_.Intercept("http://veldrin/r/slow", {});
  const Answer answer = AwaitAnswer(*response);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "late");
}

TEST_F(RequestInterceptorTest, KeptDeferredDroppedLaterOnAnotherThreadStillAnswers) {
  Worker worker;
  // The job does nothing but hold a copy until the worker clears it; the 500 comes when the last
  // copy goes.
  Handle([&worker](auto d) { worker.Post([d] {}); });
  const Answer answer = AwaitAnswer(*requests_.Intercept("http://veldrin/r/x", {}));
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "uninitialized error");
}

TEST_F(RequestInterceptorTest, TheBrowserMayLetGoBeforeTheReplyArrives) {
  std::shared_ptr<rpc::HttpDeferred> kept;
  Handle([&kept](auto d) { kept = d; });
  std::weak_ptr<Response> watch;
  {
    auto response = requests_.Intercept("http://veldrin/r/x", {});
    // A weak pointer, so the test can watch the response's lifetime without prolonging it.
    watch = response;
    response->Cancel();
  }
  ASSERT_FALSE(watch.expired());  // the deferred's deleter holds it
  // Settling after Cancel must do no harm although no one will read the reply. The response lives
  // until the deferred is released on the next line.
  kept->ResolveWithContent("nobody reads this", "text/plain");
  kept.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(RequestInterceptorTest, ThrowingHandlerIsAnsweredAsADroppedDeferred) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.browser, 1);
  Handle([](auto) { throw std::runtime_error("handler broke"); });
  // The exception must not leave Intercept. Unwinding drops the only deferred, and that gives the
  // 500.
  const Answer answer = AwaitAnswer(*requests_.Intercept("http://veldrin/r/bad", {}));
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "uninitialized error");
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries())
    if (entry.category == "browser")
      lines.push_back(std::to_string(entry.level) + " " + entry.message);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "1 request handler failed for http://veldrin/r/bad: handler broke"});

  // The same interceptor has to go on serving after a handler has thrown.
  Handle([](auto d) { d->ResolveWithContent("fine", "text/plain"); });
  EXPECT_EQ(AwaitAnswer(*requests_.Intercept("http://veldrin/r/good", {})).body, "fine");
}

TEST_F(RequestInterceptorTest, ThrowingHandlerThatKeptTheDeferredAnswersWhenItSettles) {
  std::shared_ptr<rpc::HttpDeferred> kept;
  Handle([&kept](auto d) {
    kept = d;
    throw std::runtime_error("after keeping");
  });
  auto response = requests_.Intercept("http://veldrin/r/x", {});
  // The exception alone must not answer the request, because the handler's copy can still settle
  // it. An interceptor that replied with an error on catching it would fail here.
  EXPECT_TRUE(StillPending(*response));
  kept->RejectWithError(409, "settled anyway");
  // Asks a second time with a new continuation; the deferred is settled by now, so the answer is
  // ready.
  EXPECT_EQ(AwaitAnswer(*response).status, 409);
}

struct RefusedCase {
  const char* name;
  std::string url;
  RequestInterceptor::PostData body;
  int32_t status;
  const char* text;
};

TEST_F(RequestInterceptorTest, RefusedBeforeTheHandler) {
  const std::string tooBig(RequestInterceptor::kMaxBodyBytes + 1, 'b');
  // Each element of the last case fits the cap by itself, so only their sum can be refused: with
  // an even cap, the two halves and the extra byte come to one byte over.
  const RefusedCase cases[] = {
      {"escaped NUL", "http://veldrin/a%00b.html", {}, 404, "invalid path"},
      {"no digits after %", "http://veldrin/ui/%zz", {}, 404, "invalid path"},
      {"body over the cap", "http://veldrin/r/upload", {tooBig}, 413, "request body too large"},
      {"cap over elements",
       "http://veldrin/r/upload",
       {std::string(RequestInterceptor::kMaxBodyBytes / 2, 'a'),
        std::string(RequestInterceptor::kMaxBodyBytes / 2 + 1, 'a')},
       413,
       "request body too large"},
  };
  Handle([](auto d) { d->ResolveWithContent("handled", "text/plain"); });
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = AwaitAnswer(*requests_.Intercept(c.url, c.body));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.mimeType, "text/plain");
    EXPECT_EQ(answer.body, c.text);
  }
  // None of the refused requests may have reached the handler, whose reply would have been
  // "handled".
  EXPECT_TRUE(seen_.empty());
  // The next request is served as ever.
  EXPECT_EQ(AwaitAnswer(*requests_.Intercept("http://veldrin/a.html", {})).body, "handled");
}

TEST_F(RequestInterceptorTest, OddButHarmlessInputReachesTheHandler) {
  Handle([](auto d) { d->ResolveWithContent("ok", "text/plain"); });
  const std::string longPath(50000, 'p');
  std::string manyPairs;
  for (int i = 0; i < 10000; ++i) manyPairs += "a=" + std::to_string(i) + "&";
  const std::string atTheCap(RequestInterceptor::kMaxBodyBytes, 'c');
  // In these three URLs fewer than two characters follow the percent sign. The path is cut there
  // and the request goes through, unlike "%zz", which has two characters that are not digits and
  // is refused.
  requests_.Intercept("http://veldrin/x%", {});
  requests_.Intercept("http://veldrin/x%z", {});
  requests_.Intercept("http://veldrin/x%4", {});
  // The body is exactly at the cap, the largest size that is let through.
  requests_.Intercept("http://veldrin/" + longPath + "?" + manyPairs, {atTheCap});
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[0].path, "/x");
  EXPECT_EQ(seen_[1].path, "/x");
  EXPECT_EQ(seen_[2].path, "/x");
  EXPECT_EQ(seen_[3].path.size(), longPath.size() + 1);
  // Every pair has the key "a", and all 10000 are kept; the "&" at the end adds no empty one.
  EXPECT_EQ(seen_[3].query.GetSize(), 10000u);
  EXPECT_EQ(seen_[3].postdata.size(), atTheCap.size());
}

// Requests from several browser threads at once, each answered one of the
// ways a handler may answer; every request gets its own answer.
TEST_F(RequestInterceptorTest, ManyThreadsAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kEach = 150;
  Worker worker;
  // Set directly and not through Handle, whose vectors would be changed by several threads at
  // once. Kind 2 has no branch, so its deferred is simply dropped.
  requests_.SetRequestHandler([&worker](const IBrowser::Request& request, auto d) {
    const int kind = request.query.Get<int>("kind", -1);
    // The path names the thread and the turn, so a reply that reached the wrong request would show
    // in the body.
    const std::string echo = request.path + " " + request.postdata;
    if (kind == 0) d->ResolveWithContent(echo, "text/plain");
    if (kind == 1) {
      d->RejectWithError(400, echo);
      d->ResolveWithContent("settled twice", "text/plain");  // logged, changes nothing
    }
    if (kind == 3) worker.Post([d, echo] { d->ResolveWithContent(echo, "text/plain"); });
    if (kind == 4) throw std::runtime_error("thrown");
  });
  // Atomic because all the threads add to it; it is compared only after they have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int kind = i % 5;
        const std::string path = "/r/t" + std::to_string(t) + "/" + std::to_string(i);
        auto response = requests_.Intercept(
            "http://veldrin" + path + "?kind=" + std::to_string(kind), {"body"});
        const Answer answer = AwaitAnswer(*response);
        // The expected answer follows from the kind alone. Thread 2 at turn 8 sends kind 3 and
        // expects 200 with "/r/t2/8 body" from the worker; at turn 7 it sends kind 2 and expects
        // the 500 of a dropped deferred.
        const bool dropped = kind == 2 || kind == 4;
        const int32_t status = dropped ? 500 : kind == 1 ? 400 : 200;
        const std::string body = dropped ? "uninitialized error" : path + " body";
        if (answer.status != status || answer.body != body) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace veldrin::chromium
