/*
 * Pins down how Response pairs a reply with the request waiting for it, and how the answer is then
 * read out. ProcessRequest hands over a continuation and SetResponse the reply. The two may come
 * in either order, or from two threads at once, and the tests count how often the continuation
 * runs. The other tests read the stored answer back through GetResponseHeaders and, by way of
 * ReadAll, ReadResponse, which yields the body piece by piece until it returns false.
 */
#include "chromium/browser/response.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/failed_checks.h"

namespace veldrin::chromium {
namespace {

// The body read out in pieces of `chunk` bytes: each piece's size, and the
// bytes joined.
struct Read {
  std::vector<int> sizes;
  std::string body;
};

// Drains the response, so a second call on the same one would find nothing left. The buffer has
// one guard byte after the `chunk` bytes offered, never reset between reads, so the check at the
// end covers every read. `count` starts at -1 to show that even an empty body's first, failing
// read sets it to 0.
Read ReadAll(Response& response, int chunk) {
  Read read;
  std::vector<char> buffer(static_cast<size_t>(chunk) + 1, '#');
  int count = -1;
  while (response.ReadResponse(buffer.data(), chunk, count)) {
    read.sizes.push_back(count);
    read.body.append(buffer.data(), static_cast<size_t>(count));
  }
  EXPECT_EQ(count, 0);
  EXPECT_EQ(buffer[static_cast<size_t>(chunk)], '#');  // never past the request
  return read;
}

TEST(Response, ReplyFirstThenProcessRequestContinuesAtOnce) {
  Response response;
  response.SetResponse(200, "ok", "text/plain");
  int continued = 0;
  EXPECT_TRUE(response.ProcessRequest([&] { ++continued; }));
  EXPECT_EQ(continued, 1);
}

TEST(Response, ProcessRequestFirstThenTheReplyContinues) {
  Response response;
  int continued = 0;
  EXPECT_TRUE(response.ProcessRequest([&] { ++continued; }));
  EXPECT_EQ(continued, 0);
  response.SetResponse(200, "ok", "text/plain");
  EXPECT_EQ(continued, 1);
}

TEST(Response, ContinuesExactlyOnceWhenBothSidesRace) {
  for (int round = 0; round < 300; ++round) {
    Response response;
    std::atomic<int> continued{0};
    std::atomic<bool> go{false};
    std::thread browser([&] {
      // Both threads spin until `go` is set, so that their calls start close together. Which comes
      // first is left to chance, hence the many rounds.
      while (!go) {
      }
      response.ProcessRequest([&] { ++continued; });
    });
    std::thread engine([&] {
      while (!go) {
      }
      response.SetResponse(200, "ok", "text/plain");
    });
    go = true;
    browser.join();
    engine.join();
    // Checked only after both joins: a failed ASSERT_EQ returns from the test, and destroying a
    // thread not yet joined would end the program.
    ASSERT_EQ(continued, 1) << "round " << round;
  }
}

TEST(Response, TheContinuationMayReadTheAnswerAtOnce) {
  Response response;
  std::string body;
  // Reads from within the continuation, so the reply must be stored before the continuation runs.
  response.ProcessRequest([&] { body = ReadAll(response, 2).body; });
  response.SetResponse(200, "abc", "text/plain");
  EXPECT_EQ(body, "abc");
}

TEST(Response, HeadCarriesStatusMimeHeadersAndLength) {
  Response response;
  // Added out of order on purpose: the expected list is sorted by name, with the two values of
  // "X-Two" in the order they were added.
  response.AddHeader("X-Two", "one");
  response.AddHeader("A", "first");
  response.AddHeader("X-Two", "two");
  // The explicit size keeps the zero byte inside the body. From the bare literal the string would
  // end at "a" and the length would be 1, not 3.
  response.SetResponse(201, std::string("a\0b", 3), "application/json");
  Response::Head head;
  int64_t length = -1;
  response.GetResponseHeaders(head, length);
  EXPECT_EQ(head.status, 201);
  EXPECT_EQ(head.mimeType, "application/json");
  EXPECT_EQ(head.headers, (Response::Headers{{"A", "first"}, {"X-Two", "one"}, {"X-Two", "two"}}));
  EXPECT_EQ(length, 3);
}

TEST(Response, TheHeadCarriesTheMimeTypeSetWhateverItsLengthOrKind) {
  // Shared types, short and long ones of its own, and the default.
  const char* const types[] = {"application/json", "text/plain", "x/y",
                               "application/vnd.some-vendor.long-type+json"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    Response response;
    std::string given = type;
    response.SetResponse(200, "body", given);
    given.assign(given.size(), '#');  // the response keeps a type of its own
    Response::Head head;
    int64_t length = -1;
    response.GetResponseHeaders(head, length);
    EXPECT_EQ(head.mimeType, type);
  }
  Response unanswered;
  Response::Head head;
  int64_t length = -1;
  unanswered.GetResponseHeaders(head, length);
  EXPECT_EQ(head.mimeType, "text/html");
}

TEST(Response, EmptyMimeTypeAndNoHeadersLeaveTheBrowsersOwn) {
  Response response;
  response.SetResponse(204, "", "");
  Response::Head head;
  // Filled in beforehand to show that an empty type and an empty header list overwrite nothing,
  // while status and length are still set.
  head.mimeType = "browser/default";
  head.headers.emplace("Kept", "1");
  int64_t length = -1;
  response.GetResponseHeaders(head, length);
  EXPECT_EQ(head.status, 204);
  EXPECT_EQ(head.mimeType, "browser/default");
  EXPECT_EQ(head.headers.size(), 1u);
  EXPECT_EQ(length, 0);
}

// `sizes` lists the reads that succeed: full pieces, then the remainder, as 10000 = 4096 + 4096 +
// 1808. A body of exactly one chunk gives one piece, with no empty one after it.
struct ChunkCase {
  size_t bodySize;
  int chunk;
  std::vector<int> sizes;
};

const ChunkCase kChunkCases[] = {
    {10000, 4096, {4096, 4096, 1808}},
    {0, 4096, {}},
    {4096, 4096, {4096}},
    {5, 2, {2, 2, 1}},
    {3, 100, {3}},
};

TEST(Response, BodyIsReadInPiecesUntilItEnds) {
  for (const ChunkCase& c : kChunkCases) {
    SCOPED_TRACE(std::to_string(c.bodySize) + " by " + std::to_string(c.chunk));
    std::string body(c.bodySize, '\0');
    // Neighbouring bytes differ, and the long bodies run through all 256 values, zeros included,
    // so a body cut at a zero byte would show.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    Response response;
    response.SetResponse(200, body, "application/octet-stream");
    const Read read = ReadAll(response, c.chunk);
    EXPECT_EQ(read.sizes, c.sizes);
    EXPECT_EQ(read.body, body);
    int count = -1;
    char byte = 0;
    // Reading on after the end keeps failing.
    EXPECT_FALSE(response.ReadResponse(&byte, 1, count));
  }
}

TEST(Response, ASecondReplyFailsTheCheckAndChangesNothing) {
  veldrin::testing::FailedChecks checks;
  Response response;
  int continued = 0;
  response.ProcessRequest([&] { ++continued; });
  response.SetResponse(200, "first", "text/plain");
  response.SetResponse(500, "second", "text/html");
  // Stops here if no check failed, since `texts[0]` is read next.
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_NE(checks.texts[0].find("Assertion Failed: _status == 0"), std::string::npos);
  EXPECT_EQ(continued, 1);
  Response::Head head;
  int64_t length = 0;
  response.GetResponseHeaders(head, length);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(ReadAll(response, 64).body, "first");
}

TEST(Response, AReplyOfStatusZeroStillResumesTheBrowser) {
  Response response;
  // The check on a second reply takes status 0 for "no reply yet", so this reply cannot be told
  // from none by its status. The continuation must run all the same.
  response.SetResponse(0, "odd", "text/plain");
  int continued = 0;
  response.ProcessRequest([&] { ++continued; });
  EXPECT_EQ(continued, 1);
}

TEST(Response, AReplyAfterCancelStillResumesTheKeptContinuation) {
  Response response;
  int continued = 0;
  response.ProcessRequest([&] { ++continued; });
  // Cancelling drops neither the continuation nor the later reply's body.
  response.Cancel();
  response.SetResponse(200, "late", "text/plain");
  EXPECT_EQ(continued, 1);
  EXPECT_EQ(ReadAll(response, 64).body, "late");
}

}  // namespace
}  // namespace veldrin::chromium
