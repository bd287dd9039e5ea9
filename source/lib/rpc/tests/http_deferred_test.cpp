#include "lib/rpc/http_deferred.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veldrin::rpc {
namespace {

// What the deferred's callbacks saw.
struct Outcome {
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
};

void Watch(HttpDeferred& deferred, Outcome& outcome) {
  deferred.Done([&outcome](const HttpResponse& response) { outcome.response = response; });
  deferred.Fail([&outcome](const HttpError& error) { outcome.error = error; });
}

TEST(HttpDeferred, ResolvesWithContentAndTheFirstValueOfEachHeader) {
  Outcome outcome;
  HttpDeferred deferred("http://veldrin/x");
  Watch(deferred, outcome);
  deferred.AddHeader("X", "1");
  deferred.AddHeader("X", "2");
  deferred.AddHeader("Cache-Control", "no-cache");
  deferred.ResolveWithContent("<p>", "text/html");
  ASSERT_TRUE(outcome.response);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.response->code, 200);
  EXPECT_EQ(outcome.response->content, "<p>");
  EXPECT_EQ(outcome.response->mimeType, "text/html");
  EXPECT_EQ(outcome.response->headers, (HttpHeaders{{"Cache-Control", "no-cache"}, {"X", "1"}}));
}

TEST(HttpDeferred, RejectsWithCodeAndMessage) {
  Outcome outcome;
  HttpDeferred deferred("http://veldrin/x");
  Watch(deferred, outcome);
  deferred.RejectWithError(404, "no such file");
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.response);
  EXPECT_EQ(outcome.error->code, 404);
  EXPECT_EQ(outcome.error->message, "no such file");
}

TEST(HttpDeferred, DroppedUnsettledRejectsWithTheUninitializedError) {
  Outcome outcome;
  {
    HttpDeferred deferred("http://veldrin/x");
    Watch(deferred, outcome);
    deferred.AddHeader("X", "1");
  }
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.response);
  EXPECT_EQ(outcome.error->code, 500);
  EXPECT_EQ(outcome.error->message, "uninitialized error");
}

TEST(HttpDeferred, HeadersAddedAfterSettlingChangeNothingSent) {
  Outcome outcome;
  HttpDeferred deferred("http://veldrin/x");
  Watch(deferred, outcome);
  deferred.ResolveWithContent("a", "text/plain");
  deferred.AddHeader("Late", "1");
  deferred.ResolveWithContent("b", "text/plain");
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->content, "a");
  EXPECT_TRUE(outcome.response->headers.empty());
}

}  // namespace
}  // namespace veldrin::rpc
