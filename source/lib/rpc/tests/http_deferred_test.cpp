/*
 * Checks how HttpDeferred turns a result, a file or an error into the one response or error its
 * callbacks hear. Each test attaches both callbacks through Watch, settles the deferred in one
 * way, and then checks which side was called and with what. The deferred settles at most once:
 * later results are ignored, and one destroyed unsettled rejects itself, so a request does not go
 * without an answer. The callbacks write into an Outcome on the test's stack, which is therefore
 * declared before the deferred.
 */
#include "lib/rpc/http_deferred.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "resources/tests/test_files.h"

namespace veldrin::rpc {
namespace {

// What the deferred's callbacks saw.
struct Outcome {
  // At most one of the two is set, and both stay empty while the deferred is unsettled.
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
};

// Both callbacks hold a reference to outcome, so it must outlive the deferred, whose destructor
// can still call Fail.
void Watch(HttpDeferred& deferred, Outcome& outcome) {
  deferred.Done([&outcome](const HttpResponse& response) { outcome.response = response; });
  deferred.Fail([&outcome](const HttpError& error) { outcome.error = error; });
}

TEST(HttpDeferred, ResolvesWithContentAndTheFirstValueOfEachHeader) {
  Outcome outcome;
  HttpDeferred deferred("http://veldrin/x");
  Watch(deferred, outcome);
  deferred.AddHeader("X", "1");
  // A repeated header name keeps its first value: X stays "1" and the "2" is dropped.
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

// An error text that echoes a request's bytes would reach the page changed:
// it keeps its code and says why it was refused; UTF-8 passes as it is.
TEST(HttpDeferred, AnErrorTextThatIsNotUtf8IsRefusedWithALine) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.rpc, log::kError);
  const struct {
    std::string message;
    // The text the Fail callback receives: the original message if it is UTF-8, otherwise the
    // fixed refusal text.
    std::string heard;
  } kCases[] = {
      {"failed to dispatch /r/call/ : {\"fn\":\"\xff\"}",
       "answer refused: an error text that is not UTF-8"},
      {"no file caf\xe9", "answer refused: an error text that is not UTF-8"},
      {"no file Zo\xc3\xab \xe7\x81\xab", "no file Zo\xc3\xab \xe7\x81\xab"},
  };
  size_t refused = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    Outcome outcome;
    HttpDeferred deferred("http://veldrin/r/call/?fn=%FF");
    Watch(deferred, outcome);
    deferred.RejectWithError(404, c.message);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 404);
    EXPECT_EQ(outcome.error->message, c.heard);
    // Adds one for each case whose expected text differs from its message, so the final count of 2
    // guards the table itself.
    refused += c.heard != c.message;
    // The log keeps the lines of earlier cases too, so the match includes this deferred's own
    // prefix and counts only what it wrote.
    size_t lines = 0;
    for (const auto& entry : log.Entries()) {
      lines += entry.category == "rpc" && entry.level == 1 &&
               entry.message == deferred.GetLogPrefix() + " " + kCases[0].heard;
    }
    EXPECT_EQ(lines, c.heard != c.message ? 1u : 0u);
  }
  EXPECT_EQ(refused, 2u);
}

// The block destroys the deferred while nothing has settled it. Its destructor then rejects with
// code 500, and outcome, declared outside the block, is still there to receive it.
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

// The first resolve fixes both content and headers. The late header and the second content "b" are
// accepted without complaint but never reach the callback.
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

// The MIME type is chosen by the exact, case-sensitive extension after the last dot. "a.HTML", a
// name with no extension and "a.tar.gz" all resolve with code 200 and an empty type: an unknown
// extension is not an error.
TEST(HttpDeferred, ResolvesWithAFileAndTheMimeTypeOfItsExtension) {
  res::test::ScratchFolder folder;
  struct Case {
    const char* name;
    const char* mime;
  };
  const Case cases[] = {
      {"a.png", "image/png"},
      {"a.htm", "text/html"},
      {"a.html", "text/html"},
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.js", "application/x-javascript"},
      {"a.json", "application/json"},
      {"a.txt", "text/plain"},
      {"a.jpg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.woff", "application/font-woff"},
      {"a.cur", "image/vnd.microsoft.icon"},
      {"a.HTML", ""},
      {"noext", ""},
      {"a.tar.gz", ""},
  };
  // The length is given because the text holds a zero byte, at which a plain C string would end
  // after "one". The \r\n shows that the file is read without line-end translation.
  const std::string bytes("one\0two\r\n", 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder.Path() / c.name).string();
    res::test::WriteFile(path, bytes);
    Outcome outcome;
    HttpDeferred deferred(path);
    deferred.AddHeader("X", "1");
    Watch(deferred, outcome);
    deferred.ResolveWithFile(path);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->code, 200);
    EXPECT_EQ(outcome.response->content, bytes);
    EXPECT_EQ(outcome.response->mimeType, c.mime);
    EXPECT_EQ(outcome.response->headers, (HttpHeaders{{"X", "1"}}));
  }
  // An empty file is still a file.
  const std::string empty = (folder.Path() / "empty.txt").string();
  res::test::WriteFile(empty, "");
  Outcome outcome;
  HttpDeferred deferred(empty);
  Watch(deferred, outcome);
  deferred.ResolveWithFile(empty);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->content, "");
}

// A missing file, a folder named like a page and an empty path all reject in the same way, so
// opening alone is not enough: the path must name a regular file.
TEST(HttpDeferred, AnythingButAnOpenedRegularFileIs404) {
  res::test::ScratchFolder folder;
  std::filesystem::create_directories(folder.Path() / "dir.html");
  for (const std::string& path : {(folder.Path() / "missing.html").string(),
                                  (folder.Path() / "dir.html").string(), std::string()}) {
    SCOPED_TRACE(path);
    Outcome outcome;
    HttpDeferred deferred(path);
    Watch(deferred, outcome);
    deferred.ResolveWithFile(path);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 404);
    EXPECT_EQ(outcome.error->message, "could not open file " + path);
  }
}

}  // namespace
}  // namespace veldrin::rpc
