/*
 * Checks the lookup that maps a MIME type's text to one shared string: types found by file
 * extension, and plain text, give the same pointer on each request, while near misses and unlisted
 * types give null.
 */
#include "lib/rpc/mime_types.h"

#include <gtest/gtest.h>

#include <string>

namespace veldrin::rpc {
namespace {

TEST(SharedMimeTypes, EveryTypeOfAnExtensionAndPlainTextIsSharedOnce) {
  const char* const paths[] = {"a.htm", "a.html", "a.css", "a.less", "a.js",   "a.json",
                               "a.txt", "a.jpg",  "a.png", "a.gif",  "a.woff", "a.cur"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const std::string type = LookupMimeType(path);
    const std::string* shared = FindSharedMimeType(type);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(*shared, type);
    // The argument is a new temporary with its own buffer, so an equal pointer shows the match
    // goes by content, not by address.
    EXPECT_EQ(FindSharedMimeType(std::string(type)), shared);  // the same copy each time
  }
  const std::string* plain = FindSharedMimeType("text/plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(*plain, "text/plain");
}

TEST(SharedMimeTypes, OtherTextsAreNotShared) {
  // Near misses of shared types: a byte short, a byte more, other case.
  const char* const others[] = {"",           "application/jso", "application/json2",
                                "Text/plain", "text/plain ",     "application/octet-stream",
                                "plain/text"};
  for (const char* other : others) {
    SCOPED_TRACE(other);
    EXPECT_EQ(FindSharedMimeType(other), nullptr);
  }
}

}  // namespace
}  // namespace veldrin::rpc
