#pragma once

#include <functional>
#include <string>
#include <utility>

// ASSERT(expression): our own invariants. A failure logs "Assertion Failed: "
// + expression + "(" + file + ":" + line + ")" on "app" at level 0, flushes
// the log, then breaks into an attached debugger (and goes on after the
// check) or reports the text and throws a new veldrin::CrashException*.
// Nothing is built while the expression holds.
#define ASSERT(expression) \
  ((expression) ? (void)0 : ::veldrin::core::FailAssertion(#expression, __FILE__, __LINE__))

// The same with the source name and line given by the caller, for checks
// whose text names a fixed place.
#define ASSERT_AT(expression, file, line) \
  ((expression) ? (void)0 : ::veldrin::core::FailAssertion(#expression, file, line))

namespace veldrin {

// Thrown by pointer when a check fails without a debugger. Deliberately no
// std::exception: handlers for standard failures let it pass. It carries
// the check's text, so a bound Lua call can end with it as a Lua error.
class CrashException {
 public:
  CrashException() = default;
  explicit CrashException(std::string text) : text_(std::move(text)) {}
  const std::string& GetText() const { return text_; }

 private:
  std::string text_;
};

namespace core {

// "Assertion Failed: " + expression + "(" + file + ":" + line + ")".
std::string MakeAssertionText(const char* expression, const char* file, int line);

// Builds the text and hands it to HandleAssertionFailure.
void FailAssertion(const char* expression, const char* file, int line);

// Returns only when a debugger is attached (or a test hook returns);
// otherwise throws a new CrashException.
void HandleAssertionFailure(const std::string& text);

// Tests see failed checks through a hook: it runs after the line is logged
// and flushed, in place of the debugger break or the report and throw.
// When it returns, execution goes on after the check. An empty function
// removes it.
using AssertionHook = std::function<void(const std::string& text)>;
void SetAssertionHook(AssertionHook hook);

// Installs a hook for its lifetime and puts the previous one back.
class ScopedAssertionHook {
 public:
  explicit ScopedAssertionHook(AssertionHook hook);
  ~ScopedAssertionHook();
  ScopedAssertionHook(const ScopedAssertionHook&) = delete;
  ScopedAssertionHook& operator=(const ScopedAssertionHook&) = delete;

 private:
  AssertionHook previous_;
};

}  // namespace core
}  // namespace veldrin
