/*
 * Checks both steps from uuid to socket address, chiefly at the length limit. The name depends on
 * an environment variable, so each case sets it through a guard object that restores it at the end
 * of its scope.
 */
#include "lib/crash_reporter/client/reporter_socket.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace veldrin::crash_reporter::client {
namespace {

const char kUuid[] = "01234567-89ab-1cde-8f01-23456789abcd";

// Puts $XDG_RUNTIME_DIR back as it was.
class RuntimeDirectory {
 public:
  explicit RuntimeDirectory(const char* value) {
    // The old value is copied before the variable changes, since setenv may invalidate the pointer
    // from getenv. The flag tells an unset variable from an empty one.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old, hadOld_ = true;
    if (value)
      setenv("XDG_RUNTIME_DIR", value, 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  ~RuntimeDirectory() {
    if (hadOld_)
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

TEST(ReporterSocketName, LivesInTheRuntimeFolderWhenItFitsElseInTheAbstractNamespace) {
  const std::string leaf = std::string("crash_reporter-") + kUuid;
  // 55 characters of folder plus "/" and the 51 of the name make 107.
  const std::string longest = "/" + std::string(54, 'r');
  struct Case {
    const char* runtimeDirectory;
    std::string expected;
  } cases[] = {
      {"/run/user/1000", "/run/user/1000/" + leaf},
      {"/run/user/1000/", "/run/user/1000/" + leaf},
      {longest.c_str(), longest + "/" + leaf},
      {nullptr, "@" + leaf},
      {"", "@" + leaf},
      {"relative/folder", "@" + leaf},
  };
  const std::string tooLong = longest + "x";
  for (const Case& c : cases) {
    RuntimeDirectory directory(c.runtimeDirectory);
    EXPECT_EQ(MakeReporterSocketName(kUuid), c.expected)
        << (c.runtimeDirectory ? c.runtimeDirectory : "unset");
  }
  // The folder now has 56 characters, so the path would need 56 + 1 + 51 = 108, one too many, and
  // the abstract name is used.
  RuntimeDirectory directory(tooLong.c_str());
  EXPECT_EQ(MakeReporterSocketName(kUuid), "@" + leaf);
}

TEST(ReporterSocketName, BecomesAnAddressOnlyWhenItFits) {
  sockaddr_un address;
  socklen_t length = 0;

  ASSERT_TRUE(ToSocketAddress("/run/user/1000/crash_reporter-x", address, length));
  EXPECT_STREQ(address.sun_path, "/run/user/1000/crash_reporter-x");
  // The path has 31 characters, and its terminating zero makes 32.
  EXPECT_EQ(length, offsetof(sockaddr_un, sun_path) + 32);

  // Abstract: a zero byte first, and no terminating zero counted.
  ASSERT_TRUE(ToSocketAddress("@crash_reporter-x", address, length));
  EXPECT_EQ(address.sun_path[0], '\0');
  EXPECT_EQ(std::string(address.sun_path + 1, 16), "crash_reporter-x");
  // The zero byte takes the place of "@", so 1 + 16 characters make 17.
  EXPECT_EQ(length, offsetof(sockaddr_un, sun_path) + 17);

  // A slash and 106 letters make 107, the longest name allowed.
  EXPECT_TRUE(ToSocketAddress("/" + std::string(106, 'a'), address, length));
  // In turn: one character too long, neither path nor abstract, empty, "@" with no name behind it,
  // and a zero byte inside. The explicit length 4 keeps that zero and the "b" in the string.
  for (const std::string& unusable : {"/" + std::string(107, 'a'), std::string("relative"),
                                      std::string(""), std::string("@"), std::string("/a\0b", 4)}) {
    EXPECT_FALSE(ToSocketAddress(unusable, address, length)) << unusable;
  }
}

}  // namespace
}  // namespace veldrin::crash_reporter::client
