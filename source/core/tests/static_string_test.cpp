/*
 * Checks that equal texts are interned to one shared pointer, whichever constructor or thread
 * supplies them. Comparison and hashing can then work on the pointer instead of the characters,
 * which is why several tests compare addresses.
 */
#include "core/static_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace veldrin::core {
namespace {

TEST(StaticString, EqualTextsShareOnePointer) {
  const std::string abc = "abc";
  const StaticString fromChars("abc"), fromString(abc), fromLength("abcdef", 3);
  EXPECT_EQ(fromChars.c_str(), fromString.c_str());
  EXPECT_EQ(fromChars.c_str(), fromLength.c_str());
  EXPECT_NE(StaticString("abd"), fromChars);
  EXPECT_STREQ(fromChars, "abc");
}

TEST(StaticString, DefaultIsTheEmptyText) {
  EXPECT_EQ(StaticString(), StaticString(""));
  EXPECT_STREQ(StaticString().c_str(), "");
}

// The explicit length 4 puts the NUL and the "c" into the std::string; interning still keeps just
// "ab".
TEST(StaticString, StdStringStopsAtItsFirstNul) {
  const std::string withNul("ab\0c", 4);
  EXPECT_EQ(StaticString(withNul), StaticString("ab"));
}

TEST(StaticString, HashIsFnv1aOfThePointerBytes) {
  const StaticString text("hash me");
  const char* pointer = text.c_str();
  unsigned char bytes[sizeof pointer];
  std::memcpy(bytes, &pointer, sizeof pointer);
  // Computed here rather than written as a constant, because the hash depends on the address the
  // text was given in this run.
  uint64_t expected = 14695981039346656037ull;
  for (unsigned char byte : bytes) expected = (expected ^ byte) * 1099511628211ull;
  EXPECT_EQ(StaticString::Hash()(text), expected);
}

TEST(StaticString, ThreadsInterningTheSameTextsAgree) {
  constexpr int kThreads = 4, kNames = 500;
  std::vector<std::vector<const char*>> seen(kThreads);
  std::vector<std::thread> threads;
  // Each thread appends only to its own list, and the outer vector is not resized meanwhile, so
  // the lists need no lock.
  for (auto& list : seen) {
    threads.emplace_back([&list] {
      for (int i = 0; i < kNames; ++i)
        list.push_back(StaticString("name" + std::to_string(i)).c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

TEST(StaticString, MemoryUsageIsAddedUnderItsName) {
  // The entry starts at 5 to show that usage is added to an existing figure.
  std::map<std::string, size_t> report{{"StaticString", 5}};
  StaticString("grow the table");
  StaticString::ComputeMemoryUsage(report);
  EXPECT_GT(report["StaticString"], 5u + 48u + 16u * 8u);
}

}  // namespace
}  // namespace veldrin::core
